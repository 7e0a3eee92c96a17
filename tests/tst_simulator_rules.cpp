// The register simulator's judge on its own, where a connection cannot be
// exact: findings added together, and where a pause becomes too short. What
// each finding does to the verdict, strict and lenient, is provoked over TCP
// in tst_simulator_judge.
#include "Judge.h"

#include <QtTest>

class TestSimulatorRules : public QObject {
    Q_OBJECT

private slots:
    void mixedFindings()
    {
        Findings none;
        QVERIFY(none.allowOk(false));
        Findings mistakes;
        mistakes.add(Finding::ShortPause);
        mistakes.add(Finding::ExtraData);
        mistakes.add(Finding::ShortPause);   // each once
        QCOMPARE(mistakes.names(), (QStringList{"short-pause", "extra-data"}));
        QVERIFY(mistakes.allowOk(true));
        mistakes.add(Finding::UnsafeName);
        QVERIFY(!mistakes.allowOk(true));
    }

    void pause_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<bool>("tooShort");
        QTest::newRow("none") << 0.0 << true;
        QTest::newRow("beyond the tolerance") << START_PAUSE_MS - 2.1 << true;
        QTest::newRow("within the tolerance") << START_PAUSE_MS - 2.0 << false;
        QTest::newRow("the pause") << double(START_PAUSE_MS) << false;
    }
    void pause()
    {
        QFETCH(double, ms);
        QFETCH(bool, tooShort);
        QCOMPARE(pauseTooShort(ms), tooShort);
    }
};

QTEST_GUILESS_MAIN(TestSimulatorRules)
#include "tst_simulator_rules.moc"
