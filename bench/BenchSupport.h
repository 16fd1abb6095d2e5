#pragma once

#include "ModalBoxes.h"

#include <QApplication>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

namespace tessel::bench {

// Boxes that must not appear while a benchmark runs.
class NoBoxes : public tessel::ModalBoxes {
public:
    void showMessage(const QString& text) override { fail(text); }
    void showError(const QString& text) override { fail(text); }
    void openMessage(const QString& text) override { fail(text); }
    int openMessageCount() const override { return 0; }
    bool confirm(Icon, const QString& text) override
    {
        fail(text);
        return false;
    }
    std::optional<QString> inputBox(const QString&, const QString& prompt, const QString&) override
    {
        fail(prompt);
        return std::nullopt;
    }
    std::optional<QString> pickFolder(const QString& title, const QString&) override
    {
        fail(title);
        return std::nullopt;
    }

private:
    static void fail(const QString& text) { qFatal("unexpected box: %s", qPrintable(text)); }
};

inline void writeFile(const QString& fileName, const QByteArray& data)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(fileName));
}

// Runs the benchmarks with an application object for the widgets, headless.
// The account service is asked on loopback, where nothing answers.
inline int runWithWidgets(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSEL_API_V1", "http://127.0.0.1:9/v1/");
    qputenv("TESSEL_API_V2", "http://127.0.0.1:9/v2/");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tessel::bench
