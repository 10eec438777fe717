<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>DlgDownload</name>
    <message>
        <source>MainWindow</source>
        <translation>メインウィンドウ</translation>
    </message>
    <message>
        <source>Time Remaining: 31 seconds ( 0.16/1.56 MB)</source>
        <translation>残り時間: 31 秒 (0.16/1.56 MB)</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>説明:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane アップデーター</translation>
    </message>
    <message>
        <source>Korvane Reader</source>
        <translation>Korvane Reader</translation>
    </message>
    <message>
        <source>Could not connect to the server. Please check your network connection.</source>
        <translation>サーバーに接続できませんでした。ネットワーク接続を確認してください。</translation>
    </message>
    <message>
        <source>Download completed. Please close Korvane Reader when you complete your job, and click &quot;Install&quot;.</source>
        <translation>ダウンロードが完了しました。作業が終わったら Korvane Reader を閉じて、[インストール] をクリックしてください。</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>インストール</translation>
    </message>
    <message>
        <source>Could not create a folder for the downloads. The update is skipped.</source>
        <translation>ダウンロード用のフォルダーを作成できませんでした。この更新はスキップされます。</translation>
    </message>
    <message>
        <source>The update could not be downloaded. Please check your network connection.</source>
        <translation>更新をダウンロードできませんでした。ネットワーク接続を確認してください。</translation>
    </message>
    <message>
        <source>Could not save the download. The update is skipped.</source>
        <translation>ダウンロードしたファイルを保存できませんでした。この更新はスキップされます。</translation>
    </message>
    <message>
        <source>The downloaded update could not be verified and is not installed.</source>
        <translation>ダウンロードした更新を検証できなかったため、インストールされません。</translation>
    </message>
    <message>
        <source>Could not prepare the installation of the update. The update is skipped.</source>
        <translation>更新のインストールを準備できませんでした。この更新はスキップされます。</translation>
    </message>
    <message>
        <source>The downloaded update is damaged and cannot be installed.</source>
        <translation>ダウンロードした更新は破損しているため、インストールできません。</translation>
    </message>
    <message>
        <source>The address of the update cannot be used. The update is skipped.</source>
        <translation>更新のアドレスを使用できません。この更新はスキップされます。</translation>
    </message>
    <message numerus="yes">
        <source>%1
Further updates that failed the same way: %n</source>
        <translation>
            <numerusform>%1
同じ理由で失敗した他の更新: %n 件</numerusform>
        </translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>ダウンロードの進行状況</translation>
    </message>
    <message>
        <source>The installer of the update could not be started. The update is not installed.</source>
        <translation>更新のインストーラーを起動できなかったため、この更新はインストールされていません。</translation>
    </message>
</context>
<context>
    <name>DlgMessage</name>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane アップデーター</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>お知らせ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>DlgUpdateChecking</name>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane アップデーター</translation>
    </message>
    <message>
        <source>Checking for Updates...</source>
        <translation>更新を確認しています...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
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
        <translation>残り時間: %1 秒 (%2/%3 MB)</translation>
    </message>
</context>
<context>
    <name>UpdaterApp</name>
    <message>
        <source>Korvane Reader is already up to date.</source>
        <translation>Korvane Reader は最新の状態です。</translation>
    </message>
    <message>
        <source>A new version (</source>
        <translation>Korvane Reader の新しいバージョン（</translation>
    </message>
    <message>
        <source>) of Korvane Reader is available. Do you want to download it?</source>
        <translation>）があります。ダウンロードしますか？</translation>
    </message>
    <message>
        <source>Could not connect to the server. Please check your network connection.</source>
        <translation>サーバーに接続できませんでした。ネットワーク接続を確認してください。</translation>
    </message>
    <message>
        <source>Could not check for updates because the temporary folder is not safe to use.</source>
        <translation>一時フォルダーを安全に使用できないため、更新を確認できませんでした。</translation>
    </message>
    <message>
        <source>The update information could not be verified. Please try again later.</source>
        <translation>更新情報を検証できませんでした。しばらくしてからもう一度お試しください。</translation>
    </message>
</context>
</TS>
