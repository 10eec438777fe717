#include "dlgdownload.h"

#include "ui_dlgdownload.h"

DlgDownload::DlgDownload(UpdaterApp* app, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::DlgDownload)
    , downloader(nullptr)
    , resumeOffset(0)
    , app(app)
    , currentIndex(0)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    connect(ui->cancelButton, &QPushButton::clicked, this, &DlgDownload::cancel);
    setWindowTitle(tr("Korvane Updater"));
    setFixedSize(size());
    ui->descriptionEdit->setReadOnly(true);
    hide();
}

DlgDownload::~DlgDownload()
{
    delete ui;
}

void DlgDownload::setSelectUpdates(QVector<MODULEINFO*> modules)
{
    selectedModules = modules;
}

void DlgDownload::startShowDownload()
{
    if (selectedModules.isEmpty())
        return;
    currentIndex = 0;
    downloadUpates(0);
}

void DlgDownload::downloadUpates(int work)
{
    // The queue is being built; until then every module is passed over.
    if (work >= selectedModules.size()) {
        close();
        return;
    }
    continueDownload();
}

void DlgDownload::oneDownloadFinish(QString)
{
    hide();
    continueDownload();
}

void DlgDownload::errorfinish(QString)
{
    continueDownload();
}

void DlgDownload::cancel()
{
    close();
}

void DlgDownload::continueDownload()
{
    ++currentIndex;
    downloadUpates(currentIndex);
}
