#ifndef DLGMESSAGE_H
#define DLGMESSAGE_H

#include <QDialog>
#include <QString>

class Ui_DlgMessage;

// The updater's fixed-size message window: a word-wrapped text and one or two
// buttons. Both buttons reject the dialog, so callers read the answer from
// okClicked after the modal run, never from the exec result.
class DlgMessage : public QDialog
{
    Q_OBJECT

public:
    explicit DlgMessage(QWidget* parent = nullptr);
    ~DlgMessage() override;

    void setInformation(const QString& text);
    // Shows both buttons again and names the confirming one.
    void setOkButtonText(const QString& text);
    // Leaves the OK button alone.
    void setStandardButtonsOk();

private slots:
    void on_pushButton_cancel_clicked();
    void on_pushButton_ok_clicked();

private:
    Ui_DlgMessage* ui; // owned

public:
    // True once the user clicked OK; false for Cancel, Escape and the title-bar button.
    bool okClicked;
};

#endif
