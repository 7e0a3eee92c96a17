// The register simulator's judge on its own: what each finding does to the
// verdict, strict and lenient, and where a pause becomes too short. The
// table below is this test's, held up against the judge's.
#include "Judge.h"

#include <QtTest>

#include <algorithm>

Q_DECLARE_METATYPE(Rule)

namespace {

const struct {
    const char* name;
    Rule rule;
} kOurRules[] = {
    {"bad-filler", Rule::Mistake},       {"app-name", Rule::Mistake},
    {"unasked-data", Rule::Mistake},     {"missing-data-start", Rule::Mistake},
    {"short-pause", Rule::Mistake},      {"extra-data", Rule::Mistake},
    {"second-copy-differs", Rule::Mistake},
    {"unsafe-name", Rule::Refusal},      {"cannot-store", Rule::Refusal},
    {"short-request", Rule::NoVerdict},  {"bad-request", Rule::NoVerdict},
    {"short-data", Rule::NoVerdict},     {"idle-timeout", Rule::NoVerdict},
    {"busy", Rule::NoVerdict},
};

std::optional<Finding> findingNamed(const QString& name)
{
    for (const FindingRule& r : findingRules())
        if (name == QLatin1String(r.name))
            return r.finding;
    return std::nullopt;
}

} // namespace

class TestSimulatorRules : public QObject {
    Q_OBJECT

private slots:
    void rules_data()
    {
        QTest::addColumn<Rule>("rule");
        for (const auto& r : kOurRules)
            QTest::newRow(r.name) << r.rule;
    }
    // A mistake FAILs only when strict; anything else FAILs in either mode.
    void rules()
    {
        QFETCH(Rule, rule);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        const std::optional<Finding> finding = findingNamed(name);
        QVERIFY2(finding, "the judge does not know this finding");
        const auto all = findingRules();
        QCOMPARE(std::find_if(all.begin(), all.end(), [&](const FindingRule& r) { return r.finding == *finding; })->rule,
                 rule);

        Findings findings;
        findings.add(*finding);
        findings.add(*finding);
        QCOMPARE(findings.names(), QStringList{name});
        QVERIFY(!findings.allowOk(false));
        QCOMPARE(findings.allowOk(true), rule == Rule::Mistake);
    }

    // A finding the judge makes and this test has no row for is one nobody
    // has decided about here.
    void noFindingOutsideOurTable()
    {
        for (const FindingRule& r : findingRules()) {
            const bool ours = std::any_of(std::begin(kOurRules), std::end(kOurRules),
                                          [&](const auto& o) { return qstrcmp(o.name, r.name) == 0; });
            QVERIFY2(ours, r.name);
        }
    }

    void mixedFindings()
    {
        Findings none;
        QVERIFY(none.allowOk(false));
        Findings mistakes;
        mistakes.add(Finding::ShortPause);
        mistakes.add(Finding::ExtraData);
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
