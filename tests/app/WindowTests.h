/*
 * Declares the window's test classes, so that one main can create them, and the settings and modal
 * box helpers they can share. Qt Test finds the private slots by name and runs them in the order
 * declared. A slot ending in _data is not a test: it fills the table for the slot of the same name
 * without the ending, which then runs once per row. The classes hold no data members, so an object
 * carries nothing from one slot to the next.
 */
#pragma once
// The Qt Test classes of the window, run one after another by one main.
#include <QObject>
#include <QTemporaryDir>

namespace vidmorph::test {

// Points the application's paths at a fresh folder holding settings text
// (none when empty) and the shipped preset factory values.
void UseSettings(const QTemporaryDir& folder, const QByteArray& settings);
// Reads the file on disk, so it shows what was really written and not what a dialog still holds; a
// missing file gives an empty text.
QString SettingsText(const QTemporaryDir& folder);
// Closes the next modal box once the event loop runs, remembering its text.
void CloseNextModal(QString* text = nullptr);

// Table tests throughout: each check has its _data partner, and renaming one of a pair without the
// other cuts the check off from its rows. initTestCase runs once, before the first table is
// filled.
class FormattingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void formatSeconds_data();
    void formatSeconds();
    void formatFileSize_data();
    void formatFileSize();
    void progress_data();
    void progress();
    void exceptionText_data();
    void exceptionText();
    void commandStates_data();
    void commandStates();
};

// Only addFailuresGoToTheLog takes rows from a table; the other slots run once.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void windowAsCreated();
    void openDialogShowsTheDescriptionsAndAppliesThePatterns();
    void addingAFileAddsARowAndEntersStateOne();
    void addFailuresGoToTheLog_data();
    void addFailuresGoToTheLog();
    void cancellingTheOptionsAddsNoRowButShowsTheList();
    void eventsFromWorkersUpdateTheRow();
    void batchEndAndTaskErrors();
    void removingTheOnlyRowDisablesItsCommands();
    void logIsBoundedAndToggles();
    void closeMinimisesUnlessReallyExit();
    void aBatchAfterAMinimisingCloseHearsItsEvents();
    void exceptionHandlerIcons();
    void previewCommandSwitchesThePreviewOfLaterTasks();
    void aSettingsFileSetAsideAtStartIsToldInAMessage();
};

// initTestCase is Qt Test's own name for the set-up before the first slot; if it fails, the slots
// after it are not run.
class PreviewWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void picturesReachTheWindowWithTheirTime();
    void draggingThePictureMovesTheWindow();
    void closingTheWindowEndsThePreview();
    void stopReleasesAWorkerWhileTheWindowThreadWaits();
    void aLargePictureFitsTheScreen();
};

class ConvertOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void presetListKeepsCommaTitlesAndSelectsValues();
    void editZeroFixesFiveLists();
    void missingSettingsGiveDefaults();
    void ownFolderWithoutRecentFolderShowsSameAsSource();
    void restoreButtonsReadTheFactoryValues();
    void outputRecordFollowsTheLists();
    void opticalFoldersAreRefused();
    void aQualityBoxTakesTheBitRatesPlace();
    void anUnusablePresetIsNamedAndCannotBeConfirmed();
    void aPresetSavedHereConvertsFromTheCommandLineByItsTitle();
    void onlyUserPresetsCanBeRenamedOrDeleted();
};

// The slots set the three ways out of the dialog against each other: Cancel alone, Cancel after
// Apply, and OK.
class OptionsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void layoutAndLoadedOptions();
    void applyThenCancelKeepsWhatApplyWrote();
    void cancelLeavesTheFileUnchanged();
    void okWritesBothPages();
};

// closingDuringABatchAsksFirst runs once per row of its table, so a new closing case is a new row
// and not a new slot.
class QueueFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void aFinishedTaskWithoutItsOutputFails();
    void theOutputFolderIsCheckedAtAddAndAtStart();
    void focusIsVisibleAndUnfinishedTasksAreNotDroppedUnasked();
    void closingDuringABatchAsksFirst_data();
    void closingDuringABatchAsksFirst();
    void aStoppedTasksOutputIsMarkedPartial();
    void aFailedRowSaysWhyAndBoxesCarryTheWindowsTitle();
    void helpOpensOrSaysWhyNot();
    void qtsOwnTextsAreChinese();
};

class QueueTest : public QObject {
    Q_OBJECT
private slots:
    void clockAndEstimate();
    void foldersGiveTheirMediaFilesBelow();
    void aMultiAddAsksOnceAndListsWhatFailed();
    void aFolderAndADropAreAddedToo();
    void afterABatchFailedAndStoppedRowsRunAgain();
    void deleteAndSelectAllKeys();
    void timesExcludePausesAndCountTheWorkLeft();
    void theBatchEndIsNotified();
    void unfinishedTasksSurviveTheWindow();
    void theWindowResizesAndFitsASmallScreen();
};

// The table comes first here; a further option to try belongs in optionsActAsTasksEnd_data.
class WhenDoneTest : public QObject {
    Q_OBJECT
private slots:
    void optionsActAsTasksEnd_data();
    void optionsActAsTasksEnd();
    void rowPathsFollowRemoveAndClear();
    void failedRequestsGoToTheLog();
    void eventsPostedBeforeACloseAreHeardFirst();
};

} // namespace vidmorph::test
