#pragma once

#include "TMount.h"

#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

namespace tessel {

// The mount records of the listed buckets, record i for the i-th bucket. The
// main thread changes them; the status poll's worker reads and writes them
// from its own thread. Whoever touches a record from the worker, and the main
// thread whenever it writes a record or reads what the worker writes, holds
// the lock.
class MountRecords {
public:
    static constexpr qint32 kFirstPort = 5572;

    std::unique_lock<std::mutex> lock() const { return std::unique_lock(m_mutex); }

    qsizetype size() const { return qsizetype(m_records.size()); }
    bool isEmpty() const { return m_records.empty(); }
    TMount& operator[](qsizetype i) { return m_records[size_t(i)]; }
    const TMount& operator[](qsizetype i) const { return m_records[size_t(i)]; }
    std::vector<TMount>::iterator begin() { return m_records.begin(); }
    std::vector<TMount>::iterator end() { return m_records.end(); }
    std::vector<TMount>::const_iterator begin() const { return m_records.begin(); }
    std::vector<TMount>::const_iterator end() const { return m_records.end(); }

    // Gives the records to the buckets now listed, under the lock. A record
    // whose engine is busy (it runs, is about to start, or its end is not
    // over) goes with its own bucket: it moves to that bucket's index and
    // keeps its port, its flag and its counters. Every other index keeps the
    // record it had (or gets an empty one when the list grew or its record
    // moved away) and gets the port of its position, unless a busy engine
    // holds that port, in which case the next port above the list's range
    // that no busy engine holds. Records that get no bucket leave the array;
    // their components live on with their owner. A record that leaves while
    // its engine is busy is kept aside until that engine is not: its port
    // stays held, and it comes back when its bucket is listed again.
    // Afterwards every record has a component (from makeProcess when it had
    // none), its bucket's name, a port and its status text: "Connected" when
    // its engine serves the bucket (it runs and is not being stopped), else
    // "Not connected" with the flag cleared, also while its folder is made
    // ready or its end is not over.
    void assign(const QStringList& names, const std::function<bool(const TMount&)>& isBusy,
                const std::function<bool(const TMount&)>& isServing,
                const std::function<EngineProcess*()>& makeProcess);

private:
    mutable std::mutex m_mutex;
    std::vector<TMount> m_records;
    // Records whose bucket is no longer listed while their engine is still busy.
    std::vector<TMount> m_departed;
};

} // namespace tessel
