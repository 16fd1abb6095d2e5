// Takes the single-instance guard in a process of its own for the guard tests.
//   tessel_guard_probe <name> <private folder> [hold] [spawn]
// Prints lastError() on the first line. With "spawn" it then starts a long
// sleeping child and prints the child's process id on the second line. With
// "hold" it keeps the guard until its standard input closes.

#include "Platform.h"

#include <QProcess>
#include <QStringList>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: tessel_guard_probe <name> <private folder> [hold] [spawn]\n";
        return 2;
    }
    QStringList options;
    for (int i = 3; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);

    tessel::SingleInstanceGuard guard(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    std::cout << guard.lastError() << std::endl;

    if (options.contains(QStringLiteral("spawn"))) {
        qint64 child = 0;
        if (!QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("60")}, QString(), &child))
            return 3;
        std::cout << child << std::endl;
    }
    if (options.contains(QStringLiteral("hold"))) {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }
    return 0;
}
