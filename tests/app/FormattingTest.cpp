/*
 * Table-driven checks of the functions that turn seconds, byte counts, progress and error messages
 * into text, and of the one that works out which commands are enabled. Qt Test runs a function
 * once for every row built by the function of the same name ending in _data, and QFETCH picks the
 * row's values by column name and type, so both must agree between the pair. initTestCase runs
 * before the rest and fixes the locale that the expected size texts depend on.
 */
#include "tests/app/WindowTests.h"

#include "app/CommandState.h"
#include "app/Formatting.h"

#include <QLocale>
#include <QTest>

// QTest::addColumn and QFETCH carry values through QVariant, so these two types need a metatype
// declaration, placed at global scope and ahead of their first use.
Q_DECLARE_METATYPE(vidmorph::TCommandFlags)
Q_DECLARE_METATYPE(vidmorph::TCommandState)

namespace vidmorph::test {

void FormattingTest::initTestCase()
{
    // The size rows expect a comma between thousands and a point before decimals, which another
    // default locale would change. The setting is process-wide and outlasts this test object.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void FormattingTest::formatSeconds_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    // Zero and negative durations give an empty text, not "0:00:00".
    QTest::newRow("zero") << 0 << "";
    QTest::newRow("negative") << -5 << "";
    QTest::newRow("under a minute") << 59 << "0:00:59";
    QTest::newRow("hours") << 3725 << "1:02:05";
    // Hours neither wrap at 24 nor stop at two digits: 360061 seconds are 100 hours, 1 minute and
    // 1 second.
    QTest::newRow("many hours") << 100 * 3600 + 61 << "100:01:01";
}

void FormattingTest::formatSeconds()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(FormatSeconds(seconds), text);
}

void FormattingTest::formatFileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << qint64(512) << "512B";
    QTest::newRow("negative") << qint64(-7) << "-7B";
    QTest::newRow("1023") << qint64(1023) << "1023B";
    QTest::newRow("1024") << qint64(1024) << "1.00 KB";
    QTest::newRow("1536") << qint64(1536) << "1.50 KB";
    // One byte short of a megabyte. The unit is picked from the byte count before rounding, so
    // 1023.999 KB is shown as 1,024.00 KB and does not move up to MB.
    QTest::newRow("thousands of KB") << qint64(1048575) << "1,024.00 KB";
    QTest::newRow("1 MB") << qint64(1048576) << "1.00 MB";
    QTest::newRow("GB") << qint64(5) * 1073741824 / 2 << "2.50 GB";
    QTest::newRow("thousands of GB") << qint64(1200) * 1073741824 << "1,200.00 GB";
}

void FormattingTest::formatFileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(FormatFileSize(bytes), text);
}

void FormattingTest::progress_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("no total") << qint64(5000) << qint64(0) << "0%";
    // 4599 of 10000 is 45.99 percent; the fraction is cut off, not rounded up to 46.
    QTest::newRow("truncated") << qint64(4599) << qint64(10000) << "45%";
    QTest::newRow("beyond the total") << qint64(12000) << qint64(10000) << "100%";
    QTest::newRow("long file") << qint64(7000000) << qint64(7200000) << "97%";
}

void FormattingTest::progress()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QCOMPARE(FormatProgress(done, total), text);
}

void FormattingTest::exceptionText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A message that ends in a letter, a digit or a question mark gains a full stop; one that ends
    // in a full stop, an exclamation mark or a closing bracket stays as it is.
    QTest::newRow("letter") << "Incorrect frame size" << "Incorrect frame size.";
    QTest::newRow("digit") << "error 5" << "error 5.";
    QTest::newRow("question") << "why?" << "why?.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("exclamation") << "Stop!" << "Stop!";
    QTest::newRow("bracket") << "failed (code 2)" << "failed (code 2)";
    QTest::newRow("empty") << "" << "";
}

void FormattingTest::exceptionText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ExceptionText(message), shown);
}

void FormattingTest::commandStates_data()
{
    QTest::addColumn<TCommandFlags>("before");
    QTest::addColumn<TCommandState>("state");
    QTest::addColumn<bool>("rowsRemain");
    QTest::addColumn<TCommandFlags>("after");
    const TCommandFlags on { true, true, true, true, true, true, true };
    const TCommandFlags off {};
    // Starting from all on and from all off shows which flags a state leaves as they were.
    //                                                            Add    Remove Clear  Start  Stop   Pause  Resume
    QTest::newRow("0 from on") << on << csCreated << true << TCommandFlags { true, false, false, false, false, false, false };
    QTest::newRow("1 from off") << off << csTaskAdded << true << TCommandFlags { false, true, true, true, false, false, false };
    QTest::newRow("1 from on") << on << csTaskAdded << true << on;
    // Clearing sets the first four flags and leaves Stop, Pause and Resume alone, hence their
    // different values in this row and the next.
    QTest::newRow("2 from on") << on << csListCleared << false << TCommandFlags { true, false, false, false, true, true, true };
    QTest::newRow("2 from off") << off << csListCleared << false << TCommandFlags { true, false, false, false, false, false, false };
    // With rows left, Remove, Clear and Start come on while Add keeps its earlier value. Removing
    // the last row switches those three off and Add on.
    QTest::newRow("3 rows remain") << off << csRowRemoved << true << TCommandFlags { false, true, true, true, false, false, false };
    QTest::newRow("3 last row") << on << csRowRemoved << false << TCommandFlags { true, false, false, false, true, true, true };
    // Starting a batch sets all seven flags, so both starting points end in the same result.
    QTest::newRow("4 from on") << on << csBatchStarted << true << TCommandFlags { false, false, false, false, true, true, false };
    QTest::newRow("4 from off") << off << csBatchStarted << true << TCommandFlags { false, false, false, false, true, true, false };
    QTest::newRow("5 from on") << on << csStopPressed << true << TCommandFlags { true, true, true, true, false, true, true };
    QTest::newRow("6 from on") << on << csPaused << true << TCommandFlags { true, true, true, true, true, false, true };
    QTest::newRow("6 from off") << off << csPaused << true << TCommandFlags { false, false, false, false, false, false, true };
    QTest::newRow("7 from on") << on << csResumed << true << TCommandFlags { true, true, true, true, true, true, false };
    QTest::newRow("7 from off") << off << csResumed << true << TCommandFlags { false, false, false, false, false, true, false };
    // After a batch the list stays usable: add, remove, clear and run again.
    QTest::newRow("8 from on") << on << csBatchEnded << true << TCommandFlags { true, true, true, true, false, false, false };
    QTest::newRow("8, no rows") << off << csBatchEnded << false << TCommandFlags { true, false, false, false, false, false, false };
}

void FormattingTest::commandStates()
{
    QFETCH(TCommandFlags, before);
    QFETCH(TCommandState, state);
    QFETCH(bool, rowsRemain);
    QFETCH(TCommandFlags, after);
    QVERIFY(EnterCommandState(before, state, rowsRemain) == after);
}

} // namespace vidmorph::test
