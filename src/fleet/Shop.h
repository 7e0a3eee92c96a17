// Which registers this shop has: /etc/qaldren-update/shop.conf, or the
// user's own $XDG_CONFIG_HOME/qaldren-update/shop.conf in its place. One
// register a line, its number and an optional label ("3 counter 2"); '#'
// starts a comment. Without either file the shop has registers 1 to 32.
#pragma once

#include <QString>

#include <optional>
#include <vector>

struct ShopRegister {
    int number = 0;
    QString label;
};

// What is wrong with a shop file, as facts: each front end words it.
struct ShopProblem {
    enum class Code {
        None,
        CannotRead,    // `error` holds errno
        NotARegister,  // the line does not start with a number from 1 to 32
        ListedTwice,   // `number` was on an earlier line too
        NoRegister,    // the file names no register at all
    };
    Code code = Code::None;
    QString path;
    int line = 0;      // 1-based; 0 for the whole file
    QString text;      // the offending line as written, comment and blanks trimmed
    int number = 0;
    int error = 0;
};

class Shop {
public:
    static QString systemPath();
    static QString userPath();
    // The shop file in effect. Fails with `problem` on a line that is no register.
    static std::optional<Shop> load(ShopProblem* problem);
    static std::optional<Shop> parse(const QByteArray& text, const QString& path, ShopProblem* problem);

    const std::vector<ShopRegister>& registers() const { return m_registers; }
    std::vector<int> numbers() const;
    QString label(int number) const;
    const QString& path() const { return m_path; }   // empty: no shop file

private:
    std::vector<ShopRegister> m_registers;
    QString m_path;
};
