<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR" sourcelanguage="en_US">
<context>
    <name>DlgDownload</name>
    <message>
        <source>MainWindow</source>
        <translation>기본 창</translation>
    </message>
    <message>
        <source>Time Remaining: 31 seconds ( 0.16/1.56 MB)</source>
        <translation>남은 시간: 31초 (0.16/1.56 MB)</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>설명:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 업데이터</translation>
    </message>
    <message>
        <source>Korvane Reader</source>
        <translation>Korvane Reader</translation>
    </message>
    <message>
        <source>Could not connect to the server. Please check your network connection.</source>
        <translation>서버에 연결할 수 없습니다. 네트워크 연결을 확인하십시오.</translation>
    </message>
    <message>
        <source>Download completed. Please close Korvane Reader when you complete your job, and click &quot;Install&quot;.</source>
        <translation>다운로드가 완료되었습니다. 작업을 마친 후 Korvane Reader를 닫고 [설치]를 클릭하십시오.</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>설치</translation>
    </message>
    <message>
        <source>Could not create a folder for the downloads. The update is skipped.</source>
        <translation>다운로드용 폴더를 만들 수 없습니다. 이 업데이트를 건너뜁니다.</translation>
    </message>
    <message>
        <source>The update could not be downloaded. Please check your network connection.</source>
        <translation>업데이트를 다운로드할 수 없습니다. 네트워크 연결을 확인하십시오.</translation>
    </message>
    <message>
        <source>Could not save the download. The update is skipped.</source>
        <translation>다운로드한 파일을 저장할 수 없습니다. 이 업데이트를 건너뜁니다.</translation>
    </message>
    <message>
        <source>The downloaded update could not be verified and is not installed.</source>
        <translation>다운로드한 업데이트를 확인할 수 없어 설치하지 않습니다.</translation>
    </message>
    <message>
        <source>Could not prepare the installation of the update. The update is skipped.</source>
        <translation>업데이트 설치를 준비할 수 없습니다. 이 업데이트를 건너뜁니다.</translation>
    </message>
    <message>
        <source>The downloaded update is damaged and cannot be installed.</source>
        <translation>다운로드한 업데이트가 손상되어 설치할 수 없습니다.</translation>
    </message>
    <message>
        <source>The address of the update cannot be used. The update is skipped.</source>
        <translation>업데이트 주소를 사용할 수 없습니다. 이 업데이트를 건너뜁니다.</translation>
    </message>
    <message numerus="yes">
        <source>%1
Further updates that failed the same way: %n</source>
        <translation>
            <numerusform>%1
같은 이유로 실패한 다른 업데이트: %n개</numerusform>
        </translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>다운로드 진행률</translation>
    </message>
    <message>
        <source>The installer of the update could not be started. The update is not installed.</source>
        <translation>업데이트 설치 프로그램을 시작할 수 없어 이 업데이트가 설치되지 않았습니다.</translation>
    </message>
</context>
<context>
    <name>DlgMessage</name>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 업데이터</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>DlgUpdateChecking</name>
    <message>
        <source>Korvane Updater</source>
        <translation>Korvane 업데이터</translation>
    </message>
    <message>
        <source>Checking for Updates...</source>
        <translation>업데이트를 확인하는 중...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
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
        <translation>남은 시간: %1초 (%2/%3 MB)</translation>
    </message>
</context>
<context>
    <name>UpdaterApp</name>
    <message>
        <source>Korvane Reader is already up to date.</source>
        <translation>Korvane Reader는 최신 버전입니다.</translation>
    </message>
    <message>
        <source>A new version (</source>
        <translation>Korvane Reader의 새 버전(</translation>
    </message>
    <message>
        <source>) of Korvane Reader is available. Do you want to download it?</source>
        <translation>)을 사용할 수 있습니다. 다운로드하시겠습니까?</translation>
    </message>
    <message>
        <source>Could not connect to the server. Please check your network connection.</source>
        <translation>서버에 연결할 수 없습니다. 네트워크 연결을 확인하십시오.</translation>
    </message>
    <message>
        <source>Could not check for updates because the temporary folder is not safe to use.</source>
        <translation>임시 폴더를 안전하게 사용할 수 없어 업데이트를 확인할 수 없습니다.</translation>
    </message>
    <message>
        <source>The update information could not be verified. Please try again later.</source>
        <translation>업데이트 정보를 확인할 수 없습니다. 나중에 다시 시도하십시오.</translation>
    </message>
</context>
</TS>
