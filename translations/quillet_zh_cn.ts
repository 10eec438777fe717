<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>DlgDownload</name>
    <message>
        <source>MainWindow</source>
        <translation>主窗口</translation>
    </message>
    <message>
        <source>Time Remaining: 31 seconds ( 0.16/1.56 MB)</source>
        <translation>剩余时间：31 秒（0.16/1.56 MB）</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>说明：</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 更新程序</translation>
    </message>
    <message>
        <source>Korvane Reader</source>
        <translation>Korvane Reader</translation>
    </message>
    <message>
        <source>Could not connect to the server. Please check your network connection.</source>
        <translation>无法连接到服务器。请检查您的网络连接。</translation>
    </message>
    <message>
        <source>Download completed. Please close Korvane Reader when you complete your job, and click &quot;Install&quot;.</source>
        <translation>下载完成。请在完成手头的工作后关闭 Korvane Reader，然后单击“安装”。</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>Could not create a folder for the downloads. The update is skipped.</source>
        <translation>无法创建用于下载的文件夹。已跳过此更新。</translation>
    </message>
    <message>
        <source>The update could not be downloaded. Please check your network connection.</source>
        <translation>无法下载此更新。请检查您的网络连接。</translation>
    </message>
    <message>
        <source>Could not save the download. The update is skipped.</source>
        <translation>无法保存下载的文件。已跳过此更新。</translation>
    </message>
    <message>
        <source>The downloaded update could not be verified and is not installed.</source>
        <translation>无法验证下载的更新，因此不会安装。</translation>
    </message>
    <message>
        <source>Could not prepare the installation of the update. The update is skipped.</source>
        <translation>无法准备此更新的安装。已跳过此更新。</translation>
    </message>
    <message>
        <source>The downloaded update is damaged and cannot be installed.</source>
        <translation>下载的更新已损坏，无法安装。</translation>
    </message>
    <message>
        <source>The address of the update cannot be used. The update is skipped.</source>
        <translation>无法使用此更新的地址。已跳过此更新。</translation>
    </message>
    <message numerus="yes">
        <source>%1
Further updates that failed the same way: %n</source>
        <translation>
            <numerusform>%1
以同样方式失败的其他更新：%n 个</numerusform>
        </translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>下载进度</translation>
    </message>
    <message>
        <source>The installer of the update could not be started. The update is not installed.</source>
        <translation>无法启动此更新的安装程序。此更新未安装。</translation>
    </message>
</context>
<context>
    <name>DlgMessage</name>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 更新程序</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>DlgUpdateChecking</name>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 更新程序</translation>
    </message>
    <message>
        <source>Checking for Updates...</source>
        <translation>正在检查更新...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>QHttpDownLoadS</name>
    <message>
        <source>bytes=%1-</source>
        <translation>bytes=%1-</translation>
    </message>
    <message>
        <source>Time Remaining: %1 seconds ( %2/%3 MB)</source>
        <translation>剩余时间：%1 秒（%2/%3 MB）</translation>
    </message>
</context>
<context>
    <name>UpdaterApp</name>
    <message>
        <source>Korvane Reader is already up to date.</source>
        <translation>Korvane Reader 已是最新版本。</translation>
    </message>
    <message>
        <source>A new version (</source>
        <translation>发现 Korvane Reader 的新版本（</translation>
    </message>
    <message>
        <source>) of Korvane Reader is available. Do you want to download it?</source>
        <translation>）。是否要下载？</translation>
    </message>
    <message>
        <source>Could not connect to the server. Please check your network connection.</source>
        <translation>无法连接到服务器。请检查您的网络连接。</translation>
    </message>
    <message>
        <source>Could not check for updates because the temporary folder is not safe to use.</source>
        <translation>临时文件夹无法安全使用，因此无法检查更新。</translation>
    </message>
    <message>
        <source>The update information could not be verified. Please try again later.</source>
        <translation>无法验证更新信息。请稍后重试。</translation>
    </message>
</context>
</TS>
