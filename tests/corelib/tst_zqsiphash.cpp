#include "zq_siphash.h"

#include <QtTest>

#include <set>

namespace {

// The key 00 01 .. 0f of the published test vectors.
CZQ_HashKey sequenceKey()
{
    CZQ_HashKey key;
    key.k0 = 0x0706050403020100ull;
    key.k1 = 0x0f0e0d0c0b0a0908ull;
    return key;
}

QByteArray sequence(int length)
{
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes += char(i);
    return bytes;
}

} // namespace

class TestZqSipHash : public QObject
{
    Q_OBJECT

private slots:
    // With two compression and four finalisation rounds the hash is SipHash-2-4,
    // whose published vectors check the rounds, the key and the last block.
    void publishedVectors_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<quint64>("hash");
        QTest::newRow("empty") << 0 << Q_UINT64_C(0x726fdb47dd0e0e31);
        QTest::newRow("one byte") << 1 << Q_UINT64_C(0x74f839c593dc67fd);
        QTest::newRow("fifteen bytes") << 15 << Q_UINT64_C(0xa129ca6149be45e5);
    }
    void publishedVectors()
    {
        QFETCH(int, length);
        QFETCH(quint64, hash);
        const QByteArray message = sequence(length);
        CZQ_SipHash sip(sequenceKey(), 2, 4);
        sip.Update(message.constData(), size_t(message.size()));
        QCOMPARE(quint64(sip.Final()), hash);
    }

    // Bytes added in pieces hash as the whole message, whatever the cut.
    void piecesHashAsWhole()
    {
        const QByteArray message = sequence(41);
        for (int length = 0; length <= message.size(); ++length) {
            const uint64_t whole = ZQ_SipHash13(sequenceKey(), message.constData(), size_t(length));
            for (int cut = 0; cut <= length; ++cut) {
                CZQ_SipHash sip(sequenceKey());
                sip.Update(message.constData(), size_t(cut));
                sip.Update(message.constData() + cut, 0);
                sip.Update(message.constData() + cut, size_t(length - cut));
                QCOMPARE(sip.Final(), whole);
            }
        }
    }

    // The key and every byte and the length count.
    void keyAndBytesCount()
    {
        const QByteArray message = sequence(16);
        std::set<uint64_t> hashes;
        for (int length = 0; length <= message.size(); ++length)
            hashes.insert(ZQ_SipHash13(sequenceKey(), message.constData(), size_t(length)));
        QByteArray changed = message;
        changed[9] = char(changed[9] ^ 1);
        hashes.insert(ZQ_SipHash13(sequenceKey(), changed.constData(), size_t(changed.size())));
        CZQ_HashKey other = sequenceKey();
        other.k1 ^= 1;
        hashes.insert(ZQ_SipHash13(other, message.constData(), size_t(message.size())));
        QCOMPARE(hashes.size(), size_t(message.size() + 3));
    }

    // Every call gives another key.
    void newKeysDiffer()
    {
        std::set<std::pair<uint64_t, uint64_t>> keys;
        for (int i = 0; i < 100; ++i) {
            const CZQ_HashKey key = ZQ_NewHashKey();
            keys.insert({key.k0, key.k1});
        }
        QCOMPARE(keys.size(), size_t(100));
    }
};

QTEST_APPLESS_MAIN(TestZqSipHash)
#include "tst_zqsiphash.moc"
