// A user's capture from the dashboard: a new task, every group captured by the
// worker the client finds, up to the review. Qt and gtest alone, so that the Windows
// test programs use it too.
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "screens/capture_tab.h"
#include "screens/capture_tab_state.h"
#include "screens/dashboard_screen.h"
#include "support/widget_lookup.h"

namespace app::testing {

// Clicks "创建分析任务" and "开始采集全部数据", waits for the worker to end within
// captureMs and checks that every group was captured; *tab is the capture tab.
inline void captureEveryGroup(DashboardScreen *dashboard, TaskCaptureTab **tab, int captureMs)
{
    QPushButton *create = shownButton(dashboard, QStringLiteral("创建分析任务"), 30000);
    ASSERT_NE(create, nullptr);
    create->click();
    ASSERT_EQ(dashboard->selectedTab(), 1);
    *tab = dashboard->findChild<TaskCaptureTab *>();
    ASSERT_NE(*tab, nullptr);
    const TaskCaptureTabState &s = *(*tab)->state();
    QPushButton *start = shownButton(*tab, QStringLiteral("开始采集全部数据"));
    ASSERT_NE(start, nullptr);
    start->click();
    const auto log = [&s] { return s.logLines().join(QString()).toStdString(); };
    ASSERT_TRUE(waitUntil([&] { return s.isWorkerBusy(); }, 30000)) << log();
    ASSERT_TRUE(waitUntil([&] { return !s.isWorkerBusy(); }, captureMs)) << log();
    ASSERT_EQ(s.page(), 2) << log();
    EXPECT_EQ(s.completedBlockIds(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << log();
    ASSERT_TRUE(s.captureDirectory().has_value()) << log();
}

} // namespace app::testing
