#pragma once

#include <QString>
#include <stdexcept>

namespace tessel {

// An error that ends the current action and reaches the standard error box.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

} // namespace tessel
