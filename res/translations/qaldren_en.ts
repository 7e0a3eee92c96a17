<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>RegisterTable</name>
    <message numerus="yes">
        <source>%n other pictures, not this one</source>
        <translation>
            <numerusform>%n other picture, not this one</numerusform>
            <numerusform>%n other pictures, not this one</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n pictures: %1</source>
        <translation>
            <numerusform>%n picture: %1</numerusform>
            <numerusform>%n pictures: %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message numerus="yes">
        <source>%n registers retried</source>
        <translation>
            <numerusform>%n register retried</numerusform>
            <numerusform>%n registers retried</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n held back as they may be writing their flash</source>
        <translation>
            <numerusform>%n held back as it may be writing its flash</numerusform>
            <numerusform>%n held back as they may be writing their flash</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n as an earlier run of this file left them</source>
        <translation>
            <numerusform>%n as an earlier run of this file left it</numerusform>
            <numerusform>%n as an earlier run of this file left them</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SeveralRegistersDlg</name>
    <message numerus="yes">
        <source>Sending %1 to %n registers...</source>
        <translation>
            <numerusform>Sending %1 to %n register...</numerusform>
            <numerusform>Sending %1 to %n registers...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Registers %1 were held back: they may be writing their flash (ticking them by hand or Force sends them).</source>
        <translation>
            <numerusform>Register %1 was held back: it may be writing its flash (ticking it by hand or Force sends it).</numerusform>
            <numerusform>Registers %1 were held back: they may be writing their flash (ticking them by hand or Force sends them).</numerusform>
        </translation>
    </message>
</context>
</TS>
