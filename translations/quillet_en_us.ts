<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>DlgDownload</name>
    <message numerus="yes">
        <source>%1
Further updates that failed the same way: %n</source>
        <translation>
            <numerusform>%1
Further updates that failed the same way: %n</numerusform>
            <numerusform>%1
Further updates that failed the same way: %n</numerusform>
        </translation>
    </message>
</context>
</TS>
