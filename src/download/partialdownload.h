#ifndef PARTIALDOWNLOAD_H
#define PARTIALDOWNLOAD_H

#include "fzipfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class StorageFolder;

// A package transfer that broke off, kept in the storage folder so that a
// later transfer, of this run or of a later one, continues it instead of
// starting from zero: the partial file lies at the package's own place, and
// beside it a small record, "." + the file name + ".resume":
//
//     korvane-resume 1
//     address http://downloads.example.com/packages/Reader-2.1.fzip
//     size 104857600
//     validator "65f2a3c1-6400000"
//
// naming the address the bytes came from, the size the reply announced for the
// package and the server's validator of that file (its strong ETag, or its
// Last-Modified date where it sends no ETag), which a continuation sends as
// If-Range: a server whose file is no longer that one sends the whole file.
namespace PartialDownload {

struct Record
{
    QString address;
    qint64 size = 0;
    QByteArray validator;
};

// Longest record read back; a validator or address that makes a longer one
// is not kept.
constexpr qint64 kLongestRecordBytes = 16 * 1024;

// The record's text; empty when the record cannot be written as one (an
// address or validator with a line break or another control character, no
// validator, a size not above 0, or more than kLongestRecordBytes).
QByteArray format(const Record& record);
// The record a text holds; false for anything but exactly such a text.
bool parse(const QByteArray& text, Record* record);

// The record's file name for the package's file name.
QString recordName(const QString& fileName);

// Writes the record of the package named fileName into the folder: a new
// 0600 file made exclusively beside it and renamed over it, so that the
// record is replaced at once and a link at its place is replaced, never
// followed. False with the cause when it cannot be written.
bool keep(const StorageFolder& folder, const QString& fileName, const Record& record, QString& cause);
// Removes the record of the package named fileName (a link as a link); true
// when none is left.
bool forget(const StorageFolder& folder, const QString& fileName);

// What a transfer may continue: the partial file open for writing, its
// length, and its record.
struct Continuation
{
    fzip::FileDescriptor file;
    qint64 offset = 0;
    Record record;

    bool isUsable() const { return file.get() >= 0; }
};

// The partial download of the package named fileName, when nothing about it
// is in doubt: a record that is a regular file of this user, linked once,
// reads back, and names one of the package's addresses, its announced size
// (above 0) and a validator; and at the package's place a regular file of
// this user, linked once, neither empty nor as long as the announced size.
// Otherwise nothing usable and, when something was kept, the cause.
Continuation find(const StorageFolder& folder, const QString& fileName, const QStringList& addresses,
    qint64 announcedSize, QString& cause);

} // namespace PartialDownload

#endif
