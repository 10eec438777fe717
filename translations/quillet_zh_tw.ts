<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="en_US">
<context>
    <name>DlgDownload</name>
    <message>
        <source>MainWindow</source>
        <translation>主視窗</translation>
    </message>
    <message>
        <source>Time Remaining: 31 seconds ( 0.16/1.56 MB)</source>
        <translation>剩餘時間：31 秒（0.16/1.56 MB）</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>說明：</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 更新程式</translation>
    </message>
    <message>
        <source>Korvane Reader</source>
        <translation>Korvane Reader</translation>
    </message>
    <message>
        <source>Could not connect to the server. Please check your network connection.</source>
        <translation>無法連線到伺服器。請檢查您的網路連線。</translation>
    </message>
    <message>
        <source>Download completed. Please close Korvane Reader when you complete your job, and click &quot;Install&quot;.</source>
        <translation>下載完成。請在完成手邊的工作後關閉 Korvane Reader，然後按一下「安裝」。</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>安裝</translation>
    </message>
    <message>
        <source>Could not create a folder for the downloads. The update is skipped.</source>
        <translation>無法建立用於下載的資料夾。已略過此更新。</translation>
    </message>
    <message>
        <source>The update could not be downloaded. Please check your network connection.</source>
        <translation>無法下載此更新。請檢查您的網路連線。</translation>
    </message>
    <message>
        <source>Could not save the download. The update is skipped.</source>
        <translation>無法儲存下載的檔案。已略過此更新。</translation>
    </message>
    <message>
        <source>The downloaded update could not be verified and is not installed.</source>
        <translation>無法驗證下載的更新，因此不會安裝。</translation>
    </message>
    <message>
        <source>Could not prepare the installation of the update. The update is skipped.</source>
        <translation>無法準備此更新的安裝。已略過此更新。</translation>
    </message>
    <message>
        <source>The downloaded update is damaged and cannot be installed.</source>
        <translation>下載的更新已損毀，無法安裝。</translation>
    </message>
    <message>
        <source>The address of the update cannot be used. The update is skipped.</source>
        <translation>無法使用此更新的位址。已略過此更新。</translation>
    </message>
    <message numerus="yes">
        <source>%1
Further updates that failed the same way: %n</source>
        <translation>
            <numerusform>%1
以相同方式失敗的其他更新：%n 個</numerusform>
        </translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>下載進度</translation>
    </message>
    <message>
        <source>The installer of the update could not be started. The update is not installed.</source>
        <translation>無法啟動此更新的安裝程式。此更新未安裝。</translation>
    </message>
</context>
<context>
    <name>DlgMessage</name>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 更新程式</translation>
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
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>DlgUpdateChecking</name>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 更新程式</translation>
    </message>
    <message>
        <source>Checking for Updates...</source>
        <translation>正在檢查更新...</translation>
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
        <translation>剩餘時間：%1 秒（%2/%3 MB）</translation>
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
        <translation>發現 Korvane Reader 的新版本（</translation>
    </message>
    <message>
        <source>) of Korvane Reader is available. Do you want to download it?</source>
        <translation>）。是否要下載？</translation>
    </message>
    <message>
        <source>Could not connect to the server. Please check your network connection.</source>
        <translation>無法連線到伺服器。請檢查您的網路連線。</translation>
    </message>
    <message>
        <source>Could not check for updates because the temporary folder is not safe to use.</source>
        <translation>暫存資料夾無法安全使用，因此無法檢查更新。</translation>
    </message>
    <message>
        <source>The update information could not be verified. Please try again later.</source>
        <translation>無法驗證更新資訊。請稍後再試。</translation>
    </message>
</context>
</TS>
