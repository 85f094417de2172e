// The dashboard and its navigation.
#include "screens/dashboard_screen.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/window_guard.h"
#include "screens/analysis_tasks_tab.h"
#include "screens/settings_tab.h"
#include "services/api_service.h"
#include "state/auth_provider.h"
#include "widgets/app_bar.h"
#include "widgets/icons.h"
#include "widgets/message_dialog.h"
#include "widgets/theme.h"
#include "widgets/toasts.h"

namespace app {

// Builds the main window's content after login and keeps its navigation in step. The constructor
// stacks three pages in a fixed order, and the same index serves as page position, sidebar button
// id and title position, so selectTab can switch them together from one number. Clicks, the task
// list's callbacks and viewHistory all end in selectTab. The capture and settings pages are
// reached through the optional functions in parts_, which are tested before each call. Account
// changes run through refreshUser, and logging out may first wait for the answer to a question.
QString avatarLetter(const QString &nickname)
{
    if (nickname.isEmpty())
        return QStringLiteral("U");
    // The first character, not the first UTF-16 unit.
    const qsizetype length = nickname.at(0).isHighSurrogate() && nickname.size() > 1 ? 2 : 1;
    // The cut comes before the upper-casing: "li" gives "L", and a name that opens with a
    // surrogate pair keeps both units, since half a pair is no character.
    return nickname.left(length).toUpper();
}

namespace {

// A sidebar entry. Once a key has moved the focus in a window, Qt marks the focus
// there from then on, that of clicked widgets too; an entry shows the mark only
// while the keyboard brought the focus to it.
class NavEntry : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    // Reasons other than mouse, Tab, Backtab and shortcut leave the flag alone. When the window
    // becomes active again, the entry therefore looks as it did before.
    void focusInEvent(QFocusEvent *event) override
    {
        const Qt::FocusReason reason = event->reason();
        if (reason == Qt::MouseFocusReason)
            byMouse_ = true;
        else if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
            || reason == Qt::ShortcutFocusReason)
            byMouse_ = false;
        QPushButton::focusInEvent(event);
    }
    // Changes just the style option used for painting. The entry still has the focus, so keys go
    // on working after a click.
    void initStyleOption(QStyleOptionButton *option) const override
    {
        QPushButton::initStyleOption(option);
        if (byMouse_)
            option->state &= ~QStyle::State_HasFocus;
    }

private:
    bool byMouse_ = false;
};

// Fills the place of a page that has no factory, so that the indexes of the pages after it do not
// shift.
QWidget *emptyPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("page"));
    return page;
}

} // namespace

// The order of construction matters: refreshUser needs the user box from buildSidebar, and
// selectTab needs the pages, the header label and the sidebar entries. Both therefore run last.
DashboardScreen::DashboardScreen(AuthProvider &auth, WindowHost *window, WindowGuard *guard,
    UrlOpener *opener, DashboardParts parts, QWidget *parent)
    : QWidget(parent), auth_(auth), parts_(std::move(parts))
{
    setObjectName(QStringLiteral("dashboard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new CustomAppBar(
        QStringLiteral("Quillmere客户端"), {}, window,
        [guard] {
            if (guard)
                guard->onTitleBarClose();
        },
        this));

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    column->addLayout(body, 1);

    pages_ = new QStackedWidget(this);
    tasksTab_ = new AnalysisTasksTab(&auth_.apiService(), opener, pages_);
    // The order of these calls fixes the page indexes: tasks 0, capture 1, settings 2. tabTitles
    // and the icons in buildSidebar follow the same order, and page(2) is taken for the settings.
    pages_->addWidget(tasksTab_);
    pages_->addWidget(parts_.makeCapturePage ? parts_.makeCapturePage(pages_) : emptyPage(pages_));
    pages_->addWidget(
        parts_.makeSettingsPage ? parts_.makeSettingsPage(pages_) : emptyPage(pages_));

    // The capture page is prepared before it comes into view. The tab changes even when no
    // startNewTask was given.
    tasksTab_->onCreateTask = [this] {
        if (parts_.startNewTask)
            parts_.startNewTask();
        selectTab(1);
    };
    tasksTab_->onResumeTask
        = [this](const AnalysisTask &task, const std::vector<AnalysisTaskFile> &files) {
              if (parts_.resumeTask)
                  parts_.resumeTask(task, files);
              selectTab(1);
          };

    body->addWidget(buildSidebar());
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("page"));
    content->setAttribute(Qt::WA_StyledBackground);
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    auto *headerBar = new QFrame(content);
    headerBar->setObjectName(QStringLiteral("dashboardHeader"));
    headerBar->setFixedHeight(72);
    const Palette &p = Theme::current();
    headerBar->setStyleSheet(
        QStringLiteral("QFrame#dashboardHeader { background: %1; border-bottom: 1px solid %2; }")
            .arg(cssColor(p.surface), cssColor(p.border)));
    auto *headerRow = new QHBoxLayout(headerBar);
    headerRow->setContentsMargins(32, 0, 32, 0);
    header_ = styledLabel(tabTitles[0], 22, QFont::Bold, headerBar);
    header_->setObjectName(QStringLiteral("headerTitle"));
    headerRow->addWidget(header_);
    headerRow->addStretch(1);
    auto *cloud = new QLabel(headerBar);
    cloud->setPixmap(iconPixmap(IconName::CloudCheck, p.secondary, 20));
    headerRow->addWidget(cloud);
    auto *online = styledLabel(QStringLiteral("已登录分析平台"), 13, QFont::Normal, headerBar);
    online->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(p.secondary)));
    headerRow->addWidget(online);
    contentColumn->addWidget(headerBar);
    contentColumn->addWidget(pages_, 1);
    body->addWidget(content, 1);

    // Set as a replaceable function. Any replacement has to call answer in the end, because
    // handleLogout refuses a second question until the first is answered.
    askLogoutDuringCapture = [this](std::function<void(bool)> answer) {
        askQuestion(this, MessageDialog::Tone::Warning, QStringLiteral("退出登录"),
            QStringLiteral("正在采集数据，退出登录将中断本次采集。确定要退出登录吗？"),
            QStringLiteral("取消"), QStringLiteral("退出登录"), std::move(answer),
            QStringLiteral("danger"));
    };

    // Later account changes arrive by the signal; the direct call after it fills the box for the
    // account already present.
    connect(&auth_, &AuthProvider::changed, this, &DashboardScreen::refreshUser);
    refreshUser();
    selectTab(0);
}

QWidget *DashboardScreen::buildSidebar()
{
    const Palette &p = Theme::current();
    auto *sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(232);
    sidebar->setStyleSheet(
        QStringLiteral("QFrame#sidebar { background: %1; border-right: 1px solid %2; }")
            .arg(cssColor(p.surface), cssColor(p.border)));
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(16, 24, 16, 20);
    column->setSpacing(6);

    auto *brand = new QHBoxLayout;
    auto *brandIcon = new QLabel(sidebar);
    brandIcon->setPixmap(iconPixmap(IconName::Analytics, p.primary, 28));
    brand->addWidget(brandIcon);
    brand->addWidget(styledLabel(QStringLiteral("Quillmere"), 20, QFont::Bold, sidebar));
    brand->addStretch(1);
    column->addLayout(brand);
    column->addSpacing(20);

    entries_ = new QButtonGroup(this);
    entries_->setExclusive(true);
    const IconName icons[] = {IconName::Clipboard, IconName::Download, IconName::Settings};
    for (int i = 0; i < 3; ++i) {
        auto *entry = new NavEntry(tabTitles[i], sidebar);
        entry->setObjectName(QStringLiteral("navEntry"));
        entry->setCheckable(true);
        entry->setMinimumHeight(44);
        // The icon's number is kept on the button, because selectTab draws the icon anew in
        // another colour at each switch.
        entry->setProperty("iconName", int(icons[i]));
        entries_->addButton(entry, i);
        column->addWidget(entry);
    }
    // idClicked comes from clicks and not from setChecked, so selectTab can set the checked state
    // without calling itself again.
    connect(entries_, &QButtonGroup::idClicked, this, &DashboardScreen::selectTab);
    column->addStretch(1);

    userBox_ = new QFrame(sidebar);
    userBox_->setObjectName(QStringLiteral("userBox"));
    auto *userRow = new QHBoxLayout(userBox_);
    userRow->setContentsMargins(8, 8, 8, 8);
    avatar_ = styledLabel(QString(), 15, QFont::Bold, userBox_);
    avatar_->setObjectName(QStringLiteral("avatar"));
    avatar_->setFixedSize(36, 36);
    avatar_->setAlignment(Qt::AlignCenter);
    avatar_->setStyleSheet(QStringLiteral("border-radius: 18px; background: %1; color: %2;")
                               .arg(cssColor(p.primary), cssColor(p.onPrimary)));
    userRow->addWidget(avatar_);
    nickname_ = styledLabel(QString(), 14, QFont::Normal, userBox_);
    nickname_->setObjectName(QStringLiteral("nickname"));
    nickname_->setMinimumWidth(0);
    // An ignored width hint keeps a long name from pushing the fixed sidebar's content apart; the
    // label takes whatever the row has left.
    nickname_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    userRow->addWidget(nickname_, 1);
    column->addWidget(userBox_);

    auto *logout = new QPushButton(QStringLiteral("退出登录"), sidebar);
    logout->setObjectName(QStringLiteral("logout"));
    logout->setIcon(makeIcon(IconName::Logout, p.muted, 18));
    logout->setProperty("role", QStringLiteral("text"));
    logout->setMinimumHeight(40);
    connect(logout, &QPushButton::clicked, this, &DashboardScreen::handleLogout);
    column->addWidget(logout);
    return sidebar;
}

// Without account information the box is hidden and its old texts stay untouched until the next
// account arrives.
void DashboardScreen::refreshUser()
{
    const auto &info = auth_.authInfo();
    userBox_->setVisible(info.has_value());
    if (!info)
        return;
    avatar_->setText(avatarLetter(info->nickname));
    const QString name = info->nickname.isEmpty() ? QStringLiteral("普通用户") : info->nickname;
    nickname_->setToolTip(name);
    // The row has 232 - 32 - 16 - 36 = 148 pixels before its spacing, so the name is cut at 140.
    // The tooltip holds it in full.
    nickname_->setText(nickname_->fontMetrics().elidedText(name, Qt::ElideRight, 140));
}

void DashboardScreen::selectTab(int index)
{
    selectedTab_ = index;
    pages_->setCurrentIndex(index);
    // value() gives an empty title for an index outside the list, where operator[] would be out of
    // bounds.
    header_->setText(tabTitles.value(index));
    const Palette &p = Theme::current();
    for (QAbstractButton *b : entries_->buttons()) {
        const bool selected = entries_->id(b) == index;
        // In an exclusive group the checked button ignores setChecked(false) and is released when
        // another is checked. Going from 0 to 2, entry 0 stays checked until the loop reaches
        // entry 2, so the order of the buttons does not matter.
        b->setChecked(selected);
        b->setIcon(makeIcon(
            IconName(b->property("iconName").toInt()), selected ? p.primary : p.muted, 20));
        b->setStyleSheet(selected
                ? QStringLiteral("QPushButton { text-align: left; padding-left: 14px; border: none;"
                                 " border-radius: 10px; background: %1; color: %2;"
                                 " font-weight: 600; }")
                      .arg(cssColor(withAlpha(p.primary, 0.12)), cssColor(p.primary))
                : QStringLiteral("QPushButton { text-align: left; padding-left: 14px; border: none;"
                                 " border-radius: 10px; background: transparent; color: %1; }")
                      .arg(cssColor(p.muted)));
    }
}

QString DashboardScreen::headerTitle() const
{
    return header_->text();
}

// Gives null for an index without a page.
QWidget *DashboardScreen::page(int index) const
{
    return pages_->widget(index);
}

int DashboardScreen::settingsPanel() const
{
    // The cast gives null when tab 2 holds the empty page or some other widget; the panel then
    // counts as 0.
    const auto *settings = qobject_cast<SettingsTab *>(page(2));
    return settings ? settings->panels()->currentIndex() : 0;
}

void DashboardScreen::setSettingsPanel(int index)
{
    if (auto *settings = qobject_cast<SettingsTab *>(page(2)))
        settings->panels()->setCurrentIndex(index);
}

void DashboardScreen::viewHistory()
{
    tasksTab_->state()->reload(true);
    selectTab(0);
}

void DashboardScreen::handleLogout()
{
    QPointer<DashboardScreen> self(this);
    // Runs either at once or after the question. It asks again whether a capture is running, since
    // the capture may have ended while the question was open, and it stops the capture before the
    // account is logged out.
    const auto logout = [self] {
        if (!self)
            return;
        // Logging out ends the capture the question spoke of; the capture tab
        // stops its worker again as it goes with the dashboard.
        const DashboardParts &parts = self->parts_;
        if (parts.stopCapture && parts.isCaptureRunning && parts.isCaptureRunning())
            parts.stopCapture();
        self->auth_.logout();
    };
    if (parts_.isCaptureRunning && parts_.isCaptureRunning()) {
        // A further click while the question is open is dropped, so questions do not pile up.
        if (askingLogout_)
            return;
        askingLogout_ = true;
        askLogoutDuringCapture([self, logout](bool confirmed) {
            if (!self)
                return;
            // Cleared for both answers; otherwise a refused logout would block the next question.
            self->askingLogout_ = false;
            if (confirmed)
                logout();
        });
        return;
    }
    logout();
}

void DashboardScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (updateCheckScheduled_ || isTestMode() || !parts_.startUpdateCheck)
        return;
    // Set when the timer starts, not when it fires, so that hiding and showing the dashboard
    // within the delay does not start a second check.
    updateCheckScheduled_ = true;
    QPointer<DashboardScreen> self(this);
    auto start = parts_.startUpdateCheck;
    // The delay is read at the first show, so a changed updateCheckDelayMs must be in place by
    // then. With this as context, the timer's call is dropped if the dashboard is destroyed first.
    QTimer::singleShot(updateCheckDelayMs, this, [self, start] {
        if (self)
            start(self);
    });
}

} // namespace app
