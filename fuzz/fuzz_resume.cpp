// What a continued download reads from outside: the record kept beside a
// partial file (any program of the user can write it), and the server's
// Content-Range and validator headers. The first byte picks the reader.
#include "partialdownload.h"
#include "qhttpdownloads.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    switch (data[0] % 3) {
    case 0: {
        // A record is read back only from exactly the text it is written as.
        PartialDownload::Record record;
        if (PartialDownload::parse(input, &record)
            && (PartialDownload::format(record) != input || record.size <= 0 || record.validator.isEmpty()))
            abort();
        break;
    }
    case 1: {
        qint64 first = -2;
        qint64 last = -2;
        qint64 complete = -2;
        if (QHttpDownLoadS::parseContentRange(input, &first, &last, &complete)
            && (first < 0 || last < first || (complete != -1 && complete <= last)))
            abort();
        break;
    }
    default: {
        // ETag, Last-Modified and Date, one a line: the validator is one of
        // the first two, or none.
        const QList<QByteArray> headers = input.split('\n');
        const QByteArray etag = headers.value(0);
        const QByteArray modified = headers.value(1);
        const QByteArray validator = QHttpDownLoadS::strongValidator(etag, modified, headers.value(2));
        if (!validator.isEmpty() && validator != etag && validator != modified)
            abort();
        break;
    }
    }
    return 0;
}
