#include "dlgmessage.h"

#include "startup.h"
#include "ui_dlgmessage.h"

DlgMessage::DlgMessage(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_DlgMessage)
    , okClicked(false)
{
    ui->setupUi(this);
    setWindowIcon(applicationIcon());
    setFixedSize(size());
    setWindowFlags(Qt::WindowCloseButtonHint);
    ui->label->setWordWrap(true);
    ui->label->setAlignment(Qt::AlignVCenter);
    // Texts can carry values from the update service's reply (a module's
    // version); they are shown as they are, never interpreted as markup.
    ui->label->setTextFormat(Qt::PlainText);
    // Return answers with the affirmative button (OK, or the caller's own
    // text such as "Install"), which also holds the focus when the window
    // opens. Tab moves the focus to Cancel, and Return then acts on Cancel.
    ui->pushButton_ok->setDefault(true);
    ui->pushButton_ok->setFocus();
}

DlgMessage::~DlgMessage()
{
    delete ui;
}

void DlgMessage::setInformation(const QString& text)
{
    ui->label->setText(text);
}

void DlgMessage::setOkButtonText(const QString& text)
{
    ui->pushButton_cancel->setVisible(true);
    ui->pushButton_ok->setText(text);
}

void DlgMessage::setStandardButtonsOk()
{
    ui->pushButton_cancel->setVisible(false);
    ui->pushButton_ok->setText(tr("OK"));
}

void DlgMessage::on_pushButton_cancel_clicked()
{
    reject();
}

void DlgMessage::on_pushButton_ok_clicked()
{
    okClicked = true;
    reject();
}
