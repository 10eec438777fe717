#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QtTest>

// The icon collection is registered before main runs, in every program that
// links the application library.
class TestResources : public QObject
{
    Q_OBJECT
private slots:
    void iconLoads_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {16, 32, 48, 64, 128, 256})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void iconLoads()
    {
        QFETCH(int, size);
        const QString path = QString(":/res/KorvaneReaderUpgrade-%1x%1.png").arg(size);
        QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), QSize(size, size));
        QIcon icon(path);
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.pixmap(size, size).isNull());
    }
};

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
