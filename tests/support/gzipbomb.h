#ifndef GZIPBOMB_H
#define GZIPBOMB_H

#include <QByteArray>
#include <QtGlobal>

// A gzip member holding inflatedBytes zero bytes: about a thousandth of that
// in size, made piece by piece without ever holding the inflated data.
QByteArray gzipOfZeros(qint64 inflatedBytes);

// The number of bytes a gzip member inflates to, counting no further than
// limit (limit + 1 means "more than limit"); -1 when the data is not gzip or
// is cut short.
qint64 gunzippedSize(const QByteArray& gzip, qint64 limit);

#endif
