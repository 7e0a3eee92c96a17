/*
 * Finds the shop's list of registers and turns it into a sorted vector. load() tries the user's
 * file, then the system's, and hands the first that exists to parse(); the two are never merged,
 * and an error in the first does not fall through to the second. parse() gives back either a whole
 * list or nothing with `problem` filled in.
 */
#include "Shop.h"

#include "UpdateProtocol.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

QString Shop::systemPath()
{
    return QStringLiteral("/etc/qaldren-update/shop.conf");
}

QString Shop::userPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored like an empty one: it would make the file depend on the working
    // directory.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/qaldren-update/shop.conf");
}

std::optional<Shop> Shop::load(ShopProblem* problem)
{
    for (const QString& path : {userPath(), systemPath()}) {
        QFile f(path);
        if (!f.exists())
            continue;
        // Cleared first, so that a failed open that sets no errno is reported as EIO and not as
        // some earlier error.
        errno = 0;
        if (!f.open(QIODevice::ReadOnly)) {
            *problem = {ShopProblem::Code::CannotRead, path, 0, {}, 0, errno ? errno : EIO};
            return std::nullopt;
        }
        return parse(f.readAll(), path, problem);
    }
    Shop all;
    for (int n = FIRST_REGISTER; n <= LAST_REGISTER; ++n)
        all.m_registers.push_back({n, {}});
    return all;
}

std::optional<Shop> Shop::parse(const QByteArray& text, const QString& path, ShopProblem* problem)
{
    // "3 counter 2" gives 3 and "counter 2", and "3" alone an empty label; "3a" and "123" do not
    // match.
    static const QRegularExpression line(QStringLiteral("^([0-9]{1,2})(?:\\s+(.*))?$"));
    Shop shop;
    shop.m_path = path;
    int lineNo = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++lineNo;
        QString s = QString::fromUtf8(raw);
        const qsizetype hash = s.indexOf('#');
        if (hash >= 0)
            s.truncate(hash);
        s = s.trimmed();
        if (s.isEmpty())
            continue;
        const auto m = line.match(s);
        // No match becomes 0, so a malformed line and a number out of range share one error path.
        const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (!isRegisterNumber(n)) {
            *problem = {ShopProblem::Code::NotARegister, path, lineNo, s, 0, 0};
            return std::nullopt;
        }
        // Numbers are compared, not text: "03" after "3" is a duplicate.
        if (std::any_of(shop.m_registers.begin(), shop.m_registers.end(), [n](const auto& r) { return r.number == n; })) {
            *problem = {ShopProblem::Code::ListedTwice, path, lineNo, s, n, 0};
            return std::nullopt;
        }
        shop.m_registers.push_back({n, m.captured(2).trimmed()});
    }
    // A shop file that names no register is a mistake, never a shop
    // without registers: a rollout to it would report success for nothing.
    if (shop.m_registers.empty()) {
        *problem = {ShopProblem::Code::NoRegister, path, 0, {}, 0, 0};
        return std::nullopt;
    }
    std::sort(shop.m_registers.begin(), shop.m_registers.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    return shop;
}

std::vector<int> Shop::numbers() const
{
    std::vector<int> out;
    for (const auto& r : m_registers)
        out.push_back(r.number);
    return out;
}

QString Shop::label(int number) const
{
    for (const auto& r : m_registers)
        if (r.number == number)
            return r.label;
    return {};
}
