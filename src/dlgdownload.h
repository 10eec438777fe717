#ifndef DLGDOWNLOAD_H
#define DLGDOWNLOAD_H

#include <QMainWindow>
#include <QString>
#include <QVector>

class UpdaterApp;
class QHttpDownLoadS;
struct MODULEINFO;
namespace Ui {
class DlgDownload;
}

// The download window and the driver of the download queue: takes the modules
// one after the other, downloads each package and hands it to the installation
// steps, which come back to the queue for the next module.
class DlgDownload : public QMainWindow
{
    Q_OBJECT

public:
    // app is not owned; the controller passes no parent.
    explicit DlgDownload(UpdaterApp* app, QWidget* parent = nullptr);
    ~DlgDownload() override;

    // The records stay owned by the module manager; only the pointers are copied.
    void setSelectUpdates(QVector<MODULEINFO*> modules);
    void startShowDownload();

public slots:
    void downloadUpates(int work);
    void oneDownloadFinish(QString filePath);
    void errorfinish(QString filePath);
    void cancel();
    void continueDownload();

private:
    Ui::DlgDownload* ui;
    QVector<MODULEINFO*> selectedModules;
    QHttpDownLoadS* downloader;
    qint64 resumeOffset;
    UpdaterApp* app;
    int currentIndex;
};

#endif
