/*
 * Compresses data in one zlib call into a single gzip member; zlib failure gives an empty array.
 */
#pragma once

#include <QByteArray>

#include <zlib.h>

namespace tessel::test {

// The data as one gzip member, as a server that compresses sends it.
inline QByteArray gzipped(const QByteArray& data)
{
    z_stream stream = {};
    // A window of 15 plus 16 makes zlib write the gzip header and trailer instead of the zlib
    // ones.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound sizes the output for the worst case, so one Z_FINISH call can end the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const bool whole = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return whole ? out : QByteArray();
}

} // namespace tessel::test
