#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// One HTTP/1.1 request as it arrived, and its fields.
struct HttpExchange {
    QByteArray method;
    // The path without the query, still percent-encoded.
    QByteArray path;
    // Everything after the first "?", as sent.
    QByteArray query;
    QByteArray contentType;
    QByteArray body;

    // The query's fields, or the body's when it is a form, decoded, in order.
    QList<std::pair<QString, QString>> fields() const;
    // The first field of that name.
    std::optional<QString> field(const QString& name) const;
};

// Reads a request from the bytes received so far. Nothing while the request is
// incomplete; an error text when it can never become a request.
struct ParseResult {
    std::optional<HttpExchange> exchange;
    QString error;
};
ParseResult parseRequest(const QByteArray& received);

// Decodes "a=b&c=d" as a form does: "+" is a blank, "%XX" a byte, UTF-8 text.
QList<std::pair<QString, QString>> decodeForm(const QByteArray& encoded);
