/*
 * Rebuilds the record array for a new bucket list in several passes. Busy records, both the listed
 * ones and those in m_departed, are matched to their bucket names first. Each index still without
 * a record then takes its own earlier idle record or a new one, and busy records left without a
 * bucket go back to m_departed. A last pass sets the component, name, port and status of each
 * record. The ports of busy engines are collected first, so that no idle record is given one of
 * them.
 */
#include "MountRecords.h"

#include <optional>
#include <set>

namespace tessel {

void MountRecords::assign(const QStringList& names,
                          const std::function<bool(const TMount&)>& isBusy,
                          const std::function<bool(const TMount&)>& isServing,
                          const std::function<EngineProcess*()>& makeProcess)
{
    const auto guard = lock();
    const size_t count = size_t(names.size());
    // The records of the last list first, at their indexes, then those that
    // left it earlier with their engine still busy.
    std::vector<TMount> old = std::move(m_records);
    const size_t listedBefore = old.size();
    for (TMount& record : m_departed)
        old.push_back(std::move(record));
    m_departed.clear();
    std::vector<bool> busy(old.size());
    std::set<qint32> heldPorts;
    for (size_t j = 0; j < old.size(); ++j) {
        busy[j] = isBusy(old[j]);
        if (busy[j])
            heldPorts.insert(old[j].rcPort);
    }

    std::vector<std::optional<TMount>> records(count);
    std::vector<bool> taken(old.size());
    // Each name takes the first busy record with that name not taken yet, so two busy records with
    // the same name go to two listed copies of that name, in order.
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < old.size(); ++j) {
            if (busy[j] && !taken[j] && old[j].mountName == names[qsizetype(i)]) {
                records[i] = std::move(old[j]);
                taken[j] = true;
                break;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (records[i])
            continue;
        // old[i] is the record that had index i only while i < listedBefore; departed records sit
        // after that point and are never reused for an index.
        if (i < listedBefore && !taken[i] && !busy[i]) {
            records[i] = std::move(old[i]);
            taken[i] = true;
        } else {
            records[i] = TMount{};
        }
    }
    for (size_t j = 0; j < old.size(); ++j) {
        if (busy[j] && !taken[j])
            m_departed.push_back(std::move(old[j]));
    }

    // Replacement ports start just above the list's range. Example: with 3 names and port 5573
    // held by a busy engine, index 1 gets 5575, the first spare.
    qint32 spare = kFirstPort + qint32(count);
    m_records.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        TMount& record = *records[i];
        // busyEngine is decided before makeProcess runs, so a record given a new component counts
        // as idle and gets the port of its position.
        const bool busyEngine = record.process && isBusy(record);
        if (!record.process)
            record.process = makeProcess();
        record.mountName = names[qsizetype(i)];
        if (!busyEngine) {
            qint32 port = kFirstPort + qint32(i);
            while (heldPorts.count(port))
                port = spare++;
            record.rcPort = port;
        }
        if (busyEngine && isServing(record)) {
            record.statusMessage = QStringLiteral("Connected");
        } else {
            record.active = false;
            record.statusMessage = QStringLiteral("Not connected");
        }
        m_records.push_back(std::move(record));
    }
}

} // namespace tessel
