/*
 * Tests drive a ProgressWindow through its three slots, which take a file count, a percentage and
 * a finish. After each call they check whether the window is visible, its caption and its bar
 * value. A parameterized suite replays scenarios of steps on one window. The standalone tests
 * check the initial names and range, reopening after a manual close, and queued delivery from
 * worker threads through FileSignals. The moc include at the end is needed because FileSignals
 * declares Q_OBJECT in this source file.
 */
#include "ui/ProgressWindow.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <functional>
#include <thread>
#include <vector>

// Emits the progress signals of a file object, with the file pipeline's signatures.
class FileSignals : public QObject {
    Q_OBJECT

signals:
    void ProcessFinished();
    void ProcessChanged(int percent);
    void AddFileToProcess(int count);
};

namespace {

// Looks the label up by object name, so renaming that child in the window breaks every caption
// check.
QString caption(ProgressWindow& window)
{
    return window.findChild<QLabel*>("ProgressWindow_label")->text();
}

int barValue(ProgressWindow& window)
{
    return window.findChild<QProgressBar*>("ProgressWindow_bar")->value();
}

// One step of a scenario and what the window shows after it.
struct Step {
    // Selects which slot the step calls; argument is the file count for Add, the percentage for
    // Percent, and unused for Finish.
    enum Op { Add, Percent, Finish } op;
    int argument;
    bool visible;
    const char* caption; // nullptr: the caption is not checked at this step
    // Expected progress bar value after the step, read through barValue.
    int bar;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Each Scenario's name becomes the test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
class ProgressScenarioTest : public ::testing::TestWithParam<Scenario> { };

TEST_P(ProgressScenarioTest, ShowsFileCountAndPercentage)
{
    ProgressWindow window;
    int index = 0;
    // Steps run in order on one window, so each expectation depends on every earlier step.
    for (const Step& step : GetParam().steps) {
        switch (step.op) {
        case Step::Add:
            window.AddFileToProcess(step.argument);
            break;
        case Step::Percent:
            window.CurrentFileProcessPercent(step.argument);
            break;
        case Step::Finish:
            window.CurrentFileProcessFinished();
            break;
        }
        // Comes after the slot call, so a failure is labelled with this step's index, counted from
        // 0.
        SCOPED_TRACE("step " + std::to_string(index++));
        EXPECT_EQ(window.isVisible(), step.visible);
        if (step.caption) {
            EXPECT_EQ(caption(window), QString::fromLatin1(step.caption));
        }
        EXPECT_EQ(barValue(window), step.bar);
    }
}

// Caption expected whenever exactly one file is announced and it is the one running.
const char* const k1of1 = "Processing 1 out of 1 Files";

// Example traces: in ThreeAnnouncedAtOnce, Add 3 shows "1 out of 3", each Finish moves to the next
// file with the bar back at 0, and the third Finish hides the window. In
// AnnouncedWhileAnotherRuns, a second Add keeps both the caption and the bar at 30 until Finish
// moves to "2 out of 2". In OutOfRange, 120 and -1 leave the bar at 95 while 0 is taken. An Add of
// 0 leaves the window hidden with an empty caption.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressScenarioTest,
                         ::testing::Values(Scenario{"OneFile",
                                                    {{Step::Add, 1, true, k1of1, 0},
                                                     {Step::Percent, 40, true, k1of1, 40},
                                                     {Step::Percent, 100, true, k1of1, 100},
                                                     {Step::Finish, 0, false, nullptr, 0}}},
                                           Scenario{"FilesOneAfterAnother",
                                                    {{Step::Add, 1, true, k1of1, 0},
                                                     {Step::Percent, 70, true, k1of1, 70},
                                                     {Step::Finish, 0, false, nullptr, 0},
                                                     {Step::Add, 1, true, k1of1, 0},
                                                     {Step::Finish, 0, false, nullptr, 0}}},
                                           Scenario{"ThreeAnnouncedAtOnce",
                                                    {{Step::Add, 3, true, "Processing 1 out of 3 Files", 0},
                                                     {Step::Percent, 50, true, nullptr, 50},
                                                     {Step::Finish, 0, true, "Processing 2 out of 3 Files", 0},
                                                     {Step::Finish, 0, true, "Processing 3 out of 3 Files", 0},
                                                     {Step::Finish, 0, false, nullptr, 0}}},
                                           Scenario{"AnnouncedWhileAnotherRuns",
                                                    {{Step::Add, 1, true, k1of1, 0},
                                                     {Step::Percent, 30, true, k1of1, 30},
                                                     {Step::Add, 1, true, k1of1, 30},
                                                     {Step::Finish, 0, true, "Processing 2 out of 2 Files", 0},
                                                     {Step::Finish, 0, false, nullptr, 0}}},
                                           Scenario{"OutOfRangePercentLeavesTheBar",
                                                    {{Step::Add, 1, true, k1of1, 0},
                                                     {Step::Percent, 95, true, k1of1, 95},
                                                     {Step::Percent, 120, true, k1of1, 95},
                                                     {Step::Percent, -1, true, k1of1, 95},
                                                     {Step::Percent, 0, true, k1of1, 0}}},
                                           Scenario{"EmptyAnnouncementStartsNothing",
                                                    {{Step::Add, 0, false, "", 0},
                                                     {Step::Add, 1, true, k1of1, 0},
                                                     {Step::Finish, 0, false, nullptr, 0}}}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(ProgressWindowTest, HasItsNamesAndRange)
{
    ProgressWindow window;
    EXPECT_EQ(window.objectName(), "ProgressWindow");
    EXPECT_TRUE(window.windowTitle().isEmpty());
    EXPECT_FALSE(window.isModal());
    auto* bar = window.findChild<QProgressBar*>("ProgressWindow_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_TRUE(caption(window).isEmpty());
    EXPECT_FALSE(window.isVisible());
}

// After a manual close, the first Finish still advances current to 2 without showing the window.
// The second Finish ends the batch and resets total to 0, and only the next Add shows the window
// again.
TEST(ProgressWindowTest, ClosedByHandItReopensOnlyForTheNextBatch)
{
    ProgressWindow window;
    window.AddFileToProcess(2);
    window.close();
    window.CurrentFileProcessFinished();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.current(), 2);
    window.CurrentFileProcessFinished();
    EXPECT_EQ(window.total(), 0);
    window.AddFileToProcess(1);
    EXPECT_TRUE(window.isVisible());
}

TEST(ProgressWindowTest, FollowsAFileWorkingOnAnotherThread)
{
    ProgressWindow window;
    FileSignals file;
    // The pipeline's connections: automatic, so queued across threads.
    ASSERT_TRUE(QObject::connect(&file, SIGNAL(AddFileToProcess(int)), &window, SLOT(AddFileToProcess(int))));
    ASSERT_TRUE(QObject::connect(&file, SIGNAL(ProcessChanged(int)), &window, SLOT(CurrentFileProcessPercent(int))));
    ASSERT_TRUE(QObject::connect(&file, SIGNAL(ProcessFinished()), &window, SLOT(CurrentFileProcessFinished())));

    // Emits from another thread, so the automatic connections queue the calls. The window changes
    // only when the test thread's event loop runs, which QTRY_COMPARE does while it polls.
    std::thread worker([&] {
        emit file.AddFileToProcess(1);
        // Sends 0, 20, 40 and 60 in order, so after the queue drains the bar ends at 60.
        for (int p = 0; p <= 60; p += 20)
            emit file.ProcessChanged(p);
    });
    worker.join();
    QTRY_COMPARE(barValue(window), 60);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(caption(window), QString(k1of1));

    // Finishing the only announced file hides the window and resets total to 0 once the queued
    // call is processed.
    std::thread finisher([&] { emit file.ProcessFinished(); });
    finisher.join();
    QTRY_VERIFY(!window.isVisible());
    EXPECT_EQ(window.total(), 0);
}

} // namespace

#include "ProgressWindowTest.moc"
