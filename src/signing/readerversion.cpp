#include "readerversion.h"

#include <array>

int compareReaderVersions(const QString& a, const QString& b)
{
    const auto parts = [](QString rest) {
        std::array<int, 4> p {};
        for (int i = 0; i < 3; ++i) {
            const int dot = rest.indexOf(QLatin1Char('.'));
            p[i] = (dot < 0 ? rest : rest.left(dot)).toInt(nullptr, 10);
            if (dot >= 0)
                rest = rest.mid(dot + 1);
        }
        p[3] = rest.toInt(nullptr, 10);
        return p;
    };
    const std::array<int, 4> pa = parts(a);
    const std::array<int, 4> pb = parts(b);
    for (size_t i = 0; i < pa.size(); ++i) {
        if (pa[i] > pb[i])
            return 1;
        if (pa[i] < pb[i])
            return -1;
    }
    return 0;
}

int compareReaderVersionsUtf8(const std::string& a, const std::string& b)
{
    return compareReaderVersions(QString::fromStdString(a), QString::fromStdString(b));
}
