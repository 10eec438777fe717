/*
 * Exercises DlgMessage through its setters, its buttons and the keyboard, with the expected
 * outcomes held in data tables. Each "_data" slot supplies the rows for the slot of the same name,
 * and each test builds its own dialog, so no state passes between rows. Tests that run the dialog
 * modally queue an action on ModalDriver first, because exec blocks until the window closes. What
 * must be seen while the window is open is copied out in the driver's callback, and the checks
 * follow once exec has returned and allDone has confirmed that the driver did its part.
 */
#include "dlgmessage.h"
#include "keyboardinput.h"
#include "modaldriver.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

// The message window: its form, its buttons and how each way of dismissing it
// sets okClicked.
class TestDlgMessage : public QObject
{
    Q_OBJECT

    // The message windows the updater shows, by their button set: the
    // new-version question (the form's Cancel and OK), a notice (OK alone)
    // and the download's "Install" question (Cancel and Install).
    static void configure(DlgMessage& dialog, const QString& buttonSet)
    {
        // The text alone is set here, so both of the form's buttons stay as they are.
        if (buttonSet == "question") {
            dialog.setInformation("A new version (2.1) of Korvane Reader is available. Do you want to download it?");
        } else if (buttonSet == "notice") {
            dialog.setInformation("Korvane Reader is already up to date.");
            dialog.setStandardButtonsOk();
        } else {
            // Any name other than "question" and "notice" ends up here; the data tables use
            // "install". Cancel stays visible, since setOkButtonText changes the affirmative
            // button's text without leaving it alone in the row.
            dialog.setInformation("Download completed. Please close Korvane Reader when you complete your job, "
                                  "and click \"Install\".");
            dialog.setOkButtonText("Install");
        }
    }

private slots:
    // Checks a dialog on which nothing has been called yet. The object names matter as much as the
    // looks: the other tests find the window and its buttons by them.
    void form()
    {
        DlgMessage dialog;
        QCOMPARE(dialog.objectName(), QString("DlgMessage"));
        QCOMPARE(dialog.windowTitle(), QString("Korvane Updater"));
        QVERIFY(!dialog.windowIcon().isNull());
        // Every size of the resources, so that a HiDPI screen gets a large one.
        QCOMPARE(dialog.windowIcon().availableSizes(),
            (QList<QSize> {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
        // Equal minimum and maximum sizes make the window fixed, which is why the long-text and
        // translation tests can demand exactly 404 x 139 again.
        QCOMPARE(dialog.size(), QSize(404, 139));
        QCOMPARE(dialog.minimumSize(), QSize(404, 139));
        QCOMPARE(dialog.maximumSize(), QSize(404, 139));
        QVERIFY(dialog.isWindow());
        QVERIFY(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        // The flag starts as false, so a window dismissed by any way that doesn't touch it counts
        // as declined.
        QVERIFY(!dialog.okClicked);

        auto* layout = dialog.findChild<QVBoxLayout*>("verticalLayout");
        QVERIFY(layout);
        QCOMPARE(dialog.layout(), layout);
        auto* label = dialog.findChild<QLabel*>("label");
        QVERIFY(label);
        QCOMPARE(label->text(), QString("Tips"));
        QVERIFY(label->wordWrap());
        // The comparison is exact: an added horizontal flag such as AlignLeft would fail it.
        QCOMPARE(label->alignment(), Qt::Alignment(Qt::AlignVCenter));
        // With PlainText, characters such as "<" in a message are shown as they are and not read
        // as markup.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(layout->itemAt(0)->widget(), label);
        auto* buttons = dialog.findChild<QHBoxLayout*>("horizontalLayout");
        QVERIFY(buttons);
        QCOMPARE(layout->itemAt(1)->layout(), buttons);
        QCOMPARE(buttons->count(), 3);
        // The expanding spacer comes first in the row and takes up the spare width, which pushes
        // the buttons to the right edge.
        QVERIFY(buttons->itemAt(0)->spacerItem());
        QCOMPARE(buttons->itemAt(0)->spacerItem()->sizeHint(), QSize(40, 20));
        QCOMPARE(buttons->itemAt(0)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(buttons->itemAt(1)->widget()->objectName(), QString("pushButton_cancel"));
        QCOMPARE(buttons->itemAt(2)->widget()->objectName(), QString("pushButton_ok"));
        QCOMPARE(ModalDriver::buttonText(&dialog, "pushButton_cancel"), QString("Cancel"));
        QCOMPARE(ModalDriver::buttonText(&dialog, "pushButton_ok"), QString("OK"));
    }

    // Which buttons a shown dialog offers after each sequence of calls.
    void buttons_data()
    {
        // An entry of "calls" is either "ok", for setStandardButtonsOk, or "text:" followed by the
        // label to pass to setOkButtonText.
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QString>("okText");
        QTest::newRow("as the form sets them")
            << QStringList() << QStringList {"pushButton_cancel", "pushButton_ok"} << "OK";
        QTest::newRow("OK alone") << QStringList {"ok"} << QStringList {"pushButton_ok"} << "OK";
        QTest::newRow("own OK text") << QStringList {"text:Install"}
                                     << QStringList {"pushButton_cancel", "pushButton_ok"} << "Install";
        // This row and the next make the same two calls in opposite order, and the last one
        // decides. Setting a text after "OK alone" brings Cancel back, while "OK alone" after
        // "Install" hides Cancel and also puts the label back to "OK".
        QTest::newRow("own text after OK alone")
            << QStringList {"ok", "text:Install"} << QStringList {"pushButton_cancel", "pushButton_ok"}
            << "Install";
        QTest::newRow("OK alone after own text")
            << QStringList {"text:Install", "ok"} << QStringList {"pushButton_ok"} << "OK";
    }
    void buttons()
    {
        QFETCH(QStringList, calls);
        QFETCH(QStringList, visible);
        QFETCH(QString, okText);
        DlgMessage dialog;
        for (const QString& call : calls) {
            // mid(5) cuts off the five characters of "text:", so "text:Install" passes "Install".
            if (call == "ok")
                dialog.setStandardButtonsOk();
            else
                dialog.setOkButtonText(call.mid(5));
        }
        ModalDriver driver;
        QStringList seen;
        QString seenOkText;
        // The click is queued before exec, which would otherwise wait for a user. Visibility has
        // to be read in the callback, because after exec the dialog is hidden and its buttons with
        // it.
        driver.clickButton("DlgMessage", "pushButton_ok", [&](QWidget* shown) {
            seen = ModalDriver::visibleButtons(shown);
            seenOkText = ModalDriver::buttonText(shown, "pushButton_ok");
        });
        dialog.exec();
        // Checked before the readings, so that a driver that failed reports its own error and not
        // a puzzling mismatch against empty values.
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(seen, visible);
        QCOMPARE(seenOkText, okText);
    }

    // Only OK confirms; the exec result is the rejected code for every answer.
    void answers_data()
    {
        // "how" is "close", "escape" or the object name of the button to click.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("okClicked");
        QTest::newRow("OK") << "pushButton_ok" << true;
        QTest::newRow("Cancel") << "pushButton_cancel" << false;
        QTest::newRow("title-bar close") << "close" << false;
        QTest::newRow("Escape") << "escape" << false;
    }
    void answers()
    {
        QFETCH(QString, how);
        QFETCH(bool, okClicked);
        DlgMessage dialog;
        dialog.setInformation("A question?");
        ModalDriver driver;
        if (how == "close")
            driver.closeWindow("DlgMessage");
        else if (how == "escape")
            driver.pressEscape("DlgMessage");
        else
            driver.clickButton("DlgMessage", how);
        const int result = dialog.exec();
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        // The result is Rejected even after OK, so code that uses this dialog must read okClicked
        // and can't rely on what exec returns.
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(dialog.okClicked, okClicked);
        QVERIFY(!dialog.isVisible());
    }

    // Used by keyboard alone: the affirmative button holds the focus and is the
    // default; Tab and Shift+Tab cycle through the visible buttons and nothing
    // else, in the order they stand.
    void keyboardFocus_data()
    {
        QTest::addColumn<QString>("buttonSet");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("focusAfterEach");
        // Also the focus order for two Shift+Tab presses: starting on OK, the first goes back to
        // Cancel and the second wraps round to OK.
        const QStringList both {"pushButton_cancel", "pushButton_ok"};
        // The list holds plain C strings; taking each as a QString is what lets the row names be
        // joined with "+".
        for (const QString set : {"question", "install"}) {
            // Focus starts on OK, the last button, so the first Tab wraps to Cancel, the second
            // returns to OK and the third wraps again.
            QTest::newRow(qPrintable(set + ", Tab round")) << set << QStringList {"Tab", "Tab", "Tab"}
                                                          << QStringList {"pushButton_cancel", "pushButton_ok",
                                                                 "pushButton_cancel"};
            QTest::newRow(qPrintable(set + ", Shift+Tab round"))
                << set << QStringList {"Shift+Tab", "Shift+Tab"} << both;
        }
        // With Cancel hidden there is nowhere else to go, so the focus stays on OK after each key.
        QTest::newRow("notice, Tab") << "notice" << QStringList {"Tab", "Tab"}
                                     << QStringList {"pushButton_ok", "pushButton_ok"};
        QTest::newRow("notice, Shift+Tab") << "notice" << QStringList {"Shift+Tab"} << QStringList {"pushButton_ok"};
    }
    void keyboardFocus()
    {
        QFETCH(QString, buttonSet);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, focusAfterEach);
        DlgMessage dialog;
        configure(dialog, buttonSet);
        ModalDriver driver;
        QString focusAtStart;
        bool okIsDefault = false;
        QStringList visible;
        QStringList focused;
        // The callback does the real work here, including the keys under test. Escape is sent just
        // to close the window, so that exec returns.
        driver.pressKeys("DlgMessage", {"Escape"}, [&](QWidget* shown) {
            // The starting focus has to be read before focusAfterEach, which moves it.
            focusAtStart = KeyboardInput::focusName(shown);
            okIsDefault = shown->findChild<QPushButton*>("pushButton_ok")->isDefault();
            visible = ModalDriver::visibleButtons(shown);
            focused = KeyboardInput::focusAfterEach(shown, keys);
        });
        dialog.exec();
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(focusAtStart, QString("pushButton_ok"));
        QVERIFY(okIsDefault);
        QCOMPARE(focused, focusAfterEach);
        // Every visible button is reached, and nothing else.
        QStringList reached = focused;
        // Turns the path of the focus into a set of names: Cancel, OK, Cancel becomes Cancel, OK.
        // Both lists are then sorted, since the order was already checked above and just
        // membership counts here.
        reached.removeDuplicates();
        reached.sort();
        visible.sort();
        QCOMPARE(reached, visible);
    }

    // What each key does: Return and Space act on the focused button (at
    // first the affirmative one), Escape declines as the title-bar button does.
    void keyboardAnswers_data()
    {
        // okClicked is the expected flag after the whole key sequence; the last key of each row is
        // the one that closes the window.
        QTest::addColumn<QString>("buttonSet");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("okClicked");
        for (const QString set : {"question", "install"}) {
            QTest::newRow(qPrintable(set + ", Return")) << set << QStringList {"Return"} << true;
            QTest::newRow(qPrintable(set + ", Enter")) << set << QStringList {"Enter"} << true;
            QTest::newRow(qPrintable(set + ", Space")) << set << QStringList {"Space"} << true;
            QTest::newRow(qPrintable(set + ", Escape")) << set << QStringList {"Escape"} << false;
            // Tab has moved the focus from OK to Cancel, so Return presses Cancel although OK was
            // the default when the window opened.
            QTest::newRow(qPrintable(set + ", Tab, Return")) << set << QStringList {"Tab", "Return"} << false;
            QTest::newRow(qPrintable(set + ", Tab, Space")) << set << QStringList {"Tab", "Space"} << false;
            // The second Tab wraps back to OK, so Return confirms again.
            QTest::newRow(qPrintable(set + ", Tab, Tab, Return"))
                << set << QStringList {"Tab", "Tab", "Return"} << true;
            QTest::newRow(qPrintable(set + ", Shift+Tab, Return"))
                << set << QStringList {"Shift+Tab", "Return"} << false;
        }
        QTest::newRow("notice, Return") << "notice" << QStringList {"Return"} << true;
        QTest::newRow("notice, Space") << "notice" << QStringList {"Space"} << true;
        QTest::newRow("notice, Escape") << "notice" << QStringList {"Escape"} << false;
        // Tab can't leave the single button, so unlike in the two-button rows Return still
        // confirms.
        QTest::newRow("notice, Tab, Return") << "notice" << QStringList {"Tab", "Return"} << true;
    }
    void keyboardAnswers()
    {
        QFETCH(QString, buttonSet);
        QFETCH(QStringList, keys);
        QFETCH(bool, okClicked);
        DlgMessage dialog;
        configure(dialog, buttonSet);
        ModalDriver driver;
        // Every sequence must close the window by itself; no further action is queued to end exec.
        driver.pressKeys("DlgMessage", keys);
        const int result = dialog.exec();
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(dialog.okClicked, okClicked);
        QVERIFY(!dialog.isVisible());
    }

    // A long text wraps inside the window, which keeps its size.
    void longTextWraps()
    {
        DlgMessage dialog;
        // Doubled so that the text is well beyond one line at the label's width; the check on
        // horizontalAdvance below confirms that it is.
        const QString text
            = QString("Download completed. Please close Korvane Reader when you complete your job, "
                      "and click \"Install\". ")
                  .repeated(2);
        dialog.setInformation(text);
        ModalDriver driver;
        QSize shownSize;
        int labelWidth = 0;
        int labelHeight = 0;
        QString shownText;
        // Sizes are read while the window is shown, when the layout has been applied to the label.
        driver.clickButton("DlgMessage", "pushButton_ok", [&](QWidget* shown) {
            auto* label = shown->findChild<QLabel*>("label");
            shownSize = shown->size();
            labelWidth = label->width();
            labelHeight = label->height();
            shownText = label->text();
        });
        dialog.exec();
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(shownText, text);
        QCOMPARE(shownSize, QSize(404, 139));
        QVERIFY(labelWidth <= 404);
        const QFontMetrics metrics(dialog.font());
        // Guards the test itself: were the text to fit on one line, the wrapping checks after it
        // would prove nothing.
        QVERIFY2(metrics.horizontalAdvance(text) > labelWidth, "the text must be longer than one line");
        // Wrapped: the label needs more than one line at its width.
        auto* label = dialog.findChild<QLabel*>("label");
        // More than two font heights at the label's real width means that the text breaks into
        // several lines.
        QVERIFY(label->heightForWidth(labelWidth) > metrics.height() * 2);
        QVERIFY(labelHeight > metrics.height());
    }

    // The notices of the check phase, in every language, fit the window's
    // label without growing it.
    void noticesFitInEveryLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        // These strings are the lookup keys for the translations, so they must match the source
        // texts character for character. A reworded notice would come back untranslated and fail
        // the test for the four languages other than English.
        const QStringList notices {"Korvane Reader is already up to date.",
            "Could not connect to the server. Please check your network connection.",
            "Could not check for updates because the temporary folder is not safe to use.",
            "The update information could not be verified. Please try again later."};
        for (const QString locale : {"en_us", "zh_cn", "zh_tw", "ja_jp", "ko_kr"}) {
            // Four notices in five languages give 20 rows. Thirty characters are enough to keep
            // the names apart: "Could not connect to the serve" and "Could not check for updates
            // be".
            for (const QString& notice : notices)
                QTest::newRow(qPrintable(locale + ", " + notice.left(30))) << locale << notice;
        }
    }
    void noticesFitInEveryLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QTranslator translator;
        // For "ja_jp" the path ends in "/lang/ja_jp/quillet_ja_jp.qm" under the build directory,
        // so the translation files must have been built before this test runs.
        QVERIFY(translator.load(
            QStringLiteral(KORVANE_BINARY_DIR "/lang/") + locale + "/quillet_" + locale + ".qm"));
        // Installed for this one lookup and removed at once, so that neither the dialog below nor
        // later rows pick up a language.
        QCoreApplication::installTranslator(&translator);
        const QString translated = QCoreApplication::translate("UpdaterApp", text.toUtf8().constData());
        QCoreApplication::removeTranslator(&translator);
        // translate returns its source text when it finds no entry, so a changed text proves that
        // a translation exists. English is exempt because its text may equal the source.
        QVERIFY(locale == "en_us" || translated != text);

        DlgMessage dialog;
        dialog.setInformation(translated);
        dialog.setStandardButtonsOk();
        // Shown without exec, as no answer is needed. The wait for exposure matters: until the
        // window is up, the label may not have its final width and height.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto* label = dialog.findChild<QLabel*>("label");
        QVERIFY(label);
        QCOMPARE(dialog.size(), QSize(404, 139));
        // heightForWidth gives the height that the wrapped text needs at the label's actual width.
        // If that exceeds the label's height, the fixed window would cut off the last lines.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
            qPrintable(QString("%1 px needed, %2 px shown")
                           .arg(label->heightForWidth(label->width()))
                           .arg(label->height())));
    }
};

// Supplies a main that creates the application object and runs the private slots. The moc output
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestDlgMessage)
#include "tst_dlgmessage.moc"
