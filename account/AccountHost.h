#pragma once

#include <QString>

namespace tessel {

// What the account windows take from the main window.
class AccountHost {
public:
    virtual ~AccountHost() = default;

    // Signs in at the service and stores the sign-in; true once it is stored.
    virtual bool login(const QString& username, const QString& password,
                       const QString& fingerprint) = 0;
    // The machine identifier, sent to the service as fingerprint.
    virtual QString machineId() const = 0;
};

} // namespace tessel
