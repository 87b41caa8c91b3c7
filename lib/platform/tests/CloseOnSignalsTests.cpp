#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <functional>

#include "CloseOnSignals.h"
#include "QtTestApp.h"

namespace {

// A window with unsaved work: closing it asks first, in a modal question that the person answers by hand.
class CAskingWindow : public QWidget {
public:
    int asked = 0;
    bool keep = true;                      // the answer: keep the window open
    std::function<void()> whileAsking;  // runs once the question is up

protected:
    void closeEvent(QCloseEvent* e) override
    {
        ++asked;
        QDialog question(this);
        question.setModal(true);
        QTimer::singleShot(0, &question, [&] {
            if (whileAsking) whileAsking();
            QTimer::singleShot(0, &question, [&] { question.reject(); });
        });
        question.exec();
        if (keep)
            e->ignore();
        else
            e->accept();
    }
};

// A closed terminal hangs up and the closing session then ends with SIGTERM what the hang-up left running:
// one wish to end, while its question is up, never ends the program unanswered. A further signal still ends it
// at once (not tried here: it would end the test).
TEST(CloseOnSignals, ATermAfterAHangUpWaitsForTheQuestionTheHangUpBrought)
{
    TestApp();
    CAskingWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    platform::CCloseOnSignals stopSignals(&window);
    window.whileAsking = [] {
        ASSERT_EQ(::raise(SIGHUP), 0);  // the shell hangs up again
        ASSERT_EQ(::raise(SIGTERM), 0);
    };
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.asked == 1; }, 5000));
    EXPECT_TRUE(window.isVisible());  // kept by the answer
    // The next signal asks again, and the answer to close ends it.
    window.whileAsking = nullptr;
    window.keep = false;
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
    EXPECT_EQ(window.asked, 2);
}

}  // namespace
