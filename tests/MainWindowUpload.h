// What the suites that upload through the main window to registers in the
// private shop network (tools/shop-net) share: their fixture, and a run of
// the window to its EXIT.
#pragma once

#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "ShopNetwork.h"
#include "resource.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Each test gets fresh folders: `files` for what it uploads, `store` for the
// simulator's. A suite whose cleanup does more declares its own and calls
// this one's.
class MainWindowUploadTest : public QObject {
    Q_OBJECT

protected:
    QaldrenUpdateApp app;
    QTemporaryDir* files = nullptr;
    QTemporaryDir* store = nullptr;

protected slots:
    void initTestCase()
    {
        REQUIRE_SHOP_NETWORK();
        QVERIFY(platform::socketStartup());
    }
    void init()
    {
        files = new QTemporaryDir;
        store = new QTemporaryDir;
    }
    void cleanup()
    {
        delete files;
        delete store;
    }
};

// Runs the main window with `script` armed up to the file choice, answers
// `boxes` boxes, runs `atEnd` once the main window is back on top, then
// presses EXIT. Returns the boxes' texts, and anything that went wrong.
inline QStringList runToExit(QaldrenUpdateDlg& dlg, ModalScript& script, int boxes, std::function<void()> atEnd)
{
    for (int i = 0; i < boxes; ++i)
        script.box();
    script.onDialog(dlg, "main window at the end", [&dlg, atEnd](QWidget*) {
        if (atEnd)
            atEnd();
        QTest::mouseClick(dlg.GetDlgItem(platform::IDOK)->widget(), Qt::LeftButton);
    });
    script.start();
    const int end = dlg.DoModal();
    QStringList texts;
    for (const SeenBox& b : script.boxes)
        texts << b.text;
    if (end != platform::IDOK)
        texts << "window closed by something else than EXIT";
    if (!script.finished())
        texts << "left at: " + script.pending();
    return texts << script.failures;
}
