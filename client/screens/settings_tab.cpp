// The settings tab: its rules in SettingsController, its widgets in SettingsTab.
#include "screens/settings_tab.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/login_screen.h"
#include "services/api_service.h"
#include "services/capture_options_settings.h"
#include "state/auth_provider.h"
#include "widgets/message_dialog.h"
#include "widgets/option_combo.h"
#include "widgets/theme.h"

namespace app {

// A set result from checkBaseUrl() means the text failed, so the first test returns on success.
// save() keeps the message returned here, while setServerText() looks at whether there is one.
std::optional<QString> checkPlatformAddress(const QString &text)
{
    // The login screen's address rule, in this form's words.
    if (!checkBaseUrl(text))
        return std::nullopt;
    // An empty text gets its own message. Each other failing text gets the scheme message,
    // whatever checkBaseUrl() held against it.
    return text.isEmpty() ? QStringLiteral("请输入平台服务地址")
                          : QStringLiteral("地址必须以 http:// 或 https:// 开头");
}

namespace {
// Shown by checkForUpdate() when a check brings no update and the platform address is not a secure
// one. It names the panel “服务器配置”, so a new title in panelTitles has to be carried over here.
const QString kUpdatesNeedHttps
    = QStringLiteral("当前平台地址不是 https 地址，客户端更新只通过 https 获取。"
                     "请在“服务器配置”中改用 https 地址后再检查更新。");
} // namespace

// The two option lists must not be empty, because front() supplies the starting value of both
// options until load() replaces them. Nothing is read from the store here. The two question
// callbacks get their dialog versions, so the code can call them without testing them first.
SettingsController::SettingsController(
    AuthProvider &auth, ThemeProvider &theme, PrefStore &store, UpdateSeams seams, QObject *parent)
    : QObject(parent),
      auth_(auth),
      theme_(theme),
      store_(store),
      seams_(std::move(seams)),
      financialStandard_(CaptureOptionsSettings::financialStandardOptions().front()),
      vatFormType_(CaptureOptionsSettings::vatFormTypeOptions().front())
{
    // dialogParent_ is read when the question is asked, not when the lambda is built, so
    // setDialogParent() may follow construction, as it does in SettingsTab. The answer comes back
    // through the callback; downloadAndInstall() therefore continues in there and not after the
    // call.
    confirmInstall = [this](const ClientUpdate &update, std::function<void(bool)> answer) {
        askQuestion(dialogParent_, MessageDialog::Tone::Info,
            QStringLiteral("安装更新 ") + update.version,
            QStringLiteral("将下载安装包并校验后启动静默安装。安装过程中应用会自动关闭，"
                           "安装完成后会重新打开，是否继续？"),
            QStringLiteral("取消"), QStringLiteral("继续"), std::move(answer));
    };
    // Declining leaves the typed address in the form and writes nothing, since writeAll() runs on
    // a yes alone.
    confirmLogoutForNewHost = [this](std::function<void(bool)> answer) {
        askQuestion(dialogParent_, MessageDialog::Tone::Warning, QStringLiteral("更换平台地址"),
            QStringLiteral(
                "新地址指向另一台服务器，保存前需要退出当前登录，登录凭证不会发往新地址。"
                "是否退出登录并保存设置？"),
            QStringLiteral("取消"), QStringLiteral("退出登录并保存"), std::move(answer));
    };
    // Forwarding the provider's signal keeps the marked theme button in step with the provider. It
    // also stands in for the changed() that setThemeMode() does not emit itself.
    connect(&theme_, &ThemeProvider::changed, this, &SettingsController::changed);
}

// Replaces the values that save() writes, so unsaved edits are lost when this runs. The single
// changed() comes after the last assignment, which lets the view refresh from a complete set. The
// theme is missing here because themeMode() asks the provider each time.
void SettingsController::load()
{
    serverText_ = auth_.apiService().baseUrl();
    const CaptureRetrySettings retry = CaptureRetrySettings::load(store_);
    const CaptureOptionsSettings options = CaptureOptionsSettings::load(store_);
    autoRetryEnabled_ = retry.autoRetryEnabled;
    maxRetries_ = retry.maxRetries;
    financialStandard_ = options.financialStandard;
    vatFormType_ = options.vatFormType;
    emit changed();
}

ThemeMode SettingsController::themeMode() const
{
    return theme_.themeMode();
}

// The mode is not kept in this class and save() has no part in it; the view learns of it through
// the provider's signal.
void SettingsController::setThemeMode(ThemeMode mode)
{
    theme_.setThemeMode(mode);
}

// The choice stays in memory until save(). maxRetries_ is left alone when the switch goes off, so
// switching it on again brings back the same count.
void SettingsController::setAutoRetryEnabled(bool on)
{
    autoRetryEnabled_ = on;
    emit changed();
}

// The range matches the entries of the retry combo. QComboBox reports index -1 when nothing is
// selected, and the check keeps that from becoming a count.
void SettingsController::setMaxRetries(int count)
{
    if (count < 0 || count > 5)
        return;
    maxRetries_ = count;
    emit changed();
}

// The option is stored as given, without a look at the known options. With one the list lacks, the
// combo ends up without a selection, while this field keeps the text and save() writes it.
void SettingsController::setFinancialStandard(const QString &option)
{
    financialStandard_ = option;
    emit changed();
}

void SettingsController::setVatFormType(const QString &option)
{
    vatFormType_ = option;
    emit changed();
}

// Runs on each edit by the user. The wording of an earlier error is not updated here: the message
// for an empty field stays while the new text still fails, and the next save() picks the message
// that fits.
void SettingsController::setServerText(const QString &text)
{
    serverText_ = text;
    // The address's message goes once the address passes; nothing new is checked
    // while typing.
    if (serverError_ && !checkPlatformAddress(text))
        serverError_.reset();
    emit changed();
}

// Nothing is written before the address passes. changed() goes out ahead of serverInvalid(), so
// the error label is already filled when the tab turns to its panel. After that the save either
// writes at once or first asks about the logout.
void SettingsController::save()
{
    serverError_ = checkPlatformAddress(serverText_);
    emit changed();
    if (serverError_) {
        emit serverInvalid();
        return;
    }
    // The token gate hands the stored token to whatever origin the address names.
    if (!auth_.isAuthenticated() || api_url::sameOrigin(serverText_, auth_.apiService().baseUrl()))
        return writeAll(false);
    // The answer may come after the controller is gone, for instance when the tab was closed with
    // the question still open. The callback therefore holds a QPointer and tests it before
    // writing.
    QPointer<SettingsController> self(this);
    confirmLogoutForNewHost([self](bool logOut) {
        if (logOut && self)
            self->writeAll(true);
    });
}

// Each step is followed by failed(), so a step that fails stops those after it, while what was
// written earlier stays. If the address write fails, for example, neither the retry settings nor
// the options are saved and the success toast is not reached.
void SettingsController::writeAll(bool logOutFirst)
{
    // The writing calls are not asked for a result; the store's error text tells whether they
    // worked, and an empty one means success. The toast is raised here too, so the callers simply
    // return.
    const auto failed = [this] {
        const QString error = store_.writeError();
        if (error.isEmpty())
            return false;
        emit toast(ToastKind::Error, QStringLiteral("保存设置失败: ") + error);
        return true;
    };
    // Everything below runs before the event loop turns again, so the screens that
    // the logout replaces are still here for the toast.
    const QString address = serverText_;
    // Without this, an error left from an earlier write would stop the save at its first failed()
    // check.
    store_.clearWriteError();
    if (logOutFirst) {
        // The logout has to precede updateBaseUrl(). The other order would pair the stored login
        // with the new address.
        auth_.logout();
        if (failed())
            return; // the old login may still be on disk: keep the old address with it
    }
    auth_.updateBaseUrl(address);
    if (failed())
        return;
    // The braces fill the members by position, so the flag has to stay first and the count second.
    CaptureRetrySettings{autoRetryEnabled_, maxRetries_}.save(store_);
    if (failed())
        return;
    CaptureOptionsSettings{financialStandard_, vatFormType_}.save(store_);
    if (failed())
        return;
    emit toast(ToastKind::Success, QStringLiteral("系统设置已成功保存！"));
}

// The percent is empty until a report arrives and again after endDownload(), so a second download
// does not start with the number of the first.
QString SettingsController::downloadText() const
{
    const QString text = QStringLiteral("正在下载安装包…");
    if (!downloadPercent_)
        return text;
    return text + u' ' + QString::number(*downloadPercent_) + u'%';
}

// A click during a running check is ignored. The old offer is dropped before the request, which
// hides the update box until an answer brings a new one. The reply clears the flag and ends in
// changed(), and that enables the button again.
void SettingsController::checkForUpdate()
{
    if (isCheckingUpdate_)
        return;
    isCheckingUpdate_ = true;
    availableUpdate_.reset();
    emit changed();
    makeUpdateService(auth_.apiService(), seams_)->checkLatest(this, [this](auto found) {
        isCheckingUpdate_ = false;
        // A failed request and an answer without an update become the same empty optional. The
        // https hint is tested first, because on such an address it tells the user more than the
        // network message would.
        const std::optional<ClientUpdate> update = found.isOk() ? found.value() : std::nullopt;
        if (!update && !UpdateService::isSecureAddress(auth_.apiService().baseUrl()))
            emit toast(ToastKind::Info, kUpdatesNeedHttps);
        else if (!update)
            emit toast(
                ToastKind::Info, QStringLiteral("暂时无法获取更新信息（网络异常或服务未开放）"));
        else if (UpdateService::isNewerAvailable(update->version))
            availableUpdate_ = update;
        else
            emit toast(ToastKind::Info, QStringLiteral("当前已是最新版本"));
        emit changed();
    });
}

// availableUpdate_ is not cleared by this method, so after a failed download the update box still
// offers its install button for another try.
void SettingsController::downloadAndInstall()
{
    if (!availableUpdate_ || isDownloading_)
        return;
    // Copied because checkForUpdate() can reset availableUpdate_ while the question is open. The
    // download then concerns the version the user was asked about.
    const ClientUpdate update = *availableUpdate_;
    QPointer<SettingsController> self(this);
    confirmInstall(update, [self, update](bool yes) {
        // isDownloading_ is tested again because time has passed since the first test. If two
        // questions were open and both got a yes, the second must not start another download.
        if (!yes || !self || self->isDownloading_)
            return;
        self->isDownloading_ = true;
        self->downloadProgress_.reset();
        self->downloadPercent_.reset();
        emit self->changed();
        SettingsController *controller = self;
        downloadVerifyInstall(
            makeUpdateService(controller->auth_.apiService(), controller->seams_), update,
            controller,
            [controller](qint64 received, qint64 total) {
                // The fraction drives the bar and the percent goes into the text. With 30 of 120
                // bytes received the fraction is 0.25, which refresh() shows as 250 on the bar's
                // scale of 1000.
                controller->downloadProgress_ = double(received) / double(total);
                controller->downloadPercent_ = downloadPercent(received, total);
                emit controller->changed();
            },
            [controller](InstallOutcome outcome, const QString &error) {
                // The download state is cleared before the outcome is looked at, so success, a
                // wrong digest and other failures all leave the form usable. The error text is
                // shown in the last branch only.
                controller->endDownload();
                if (outcome == InstallOutcome::Started)
                    emit controller->toast(ToastKind::Success,
                        QStringLiteral("安装程序已启动，应用将自动关闭并完成更新"));
                else if (outcome == InstallOutcome::DigestMismatch)
                    emit controller->toast(ToastKind::Error,
                        QStringLiteral("安装包校验失败（SHA-256 不匹配），已中止安装"));
                else
                    emit controller->toast(ToastKind::Error, QStringLiteral("更新失败: ") + error);
            });
    });
}

void SettingsController::endDownload()
{
    isDownloading_ = false;
    downloadProgress_.reset();
    downloadPercent_.reset();
    emit changed();
}

namespace {

// An on/off switch: a rounded track with a knob, the whole widget clickable.
class SwitchBox : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;
    // Leaves one pixel around the 42 by 22 track. The height of the track is centred in
    // paintEvent(), so a taller widget still shows it in the middle.
    QSize sizeHint() const override { return {44, 24}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // QCheckBox by itself accepts presses on its indicator and label. Those areas do not match
    // what is painted here, so the full rectangle counts.
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    // The base class draws nothing, so each state has to be expressed here: the colour and the
    // knob's side for on and off, half opacity for disabled.
    void paintEvent(QPaintEvent *) override
    {
        const Palette &p = Theme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.5);
        const QRectF track(1, (height() - 22) / 2.0, 42, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? p.primary : p.border);
        painter.drawRoundedRect(track, 11, 11);
        painter.setBrush(Qt::white);
        // The track runs from x = 1 to 43. Switched on, the 18 pixel knob starts at 43 - 20 = 23
        // and ends at 41; switched off, it starts at 3. Both leave a gap of two pixels.
        const qreal x = isChecked() ? track.right() - 20 : track.left() + 2;
        painter.drawEllipse(QRectF(x, track.top() + 2, 18, 18));
    }
};

QLabel *mutedLine(const QString &text, QWidget *parent)
{
    auto *label = styledLabel(text, 13, QFont::Normal, parent);
    label->setProperty("role", QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

// The settings card: as wide as it may be (600 logical px) wherever the page has the
// room, at every scale. Left to its contents, its width would follow what the
// wrapped lines and the fonts of the system's scale happen to suggest.
class SettingsCard : public QFrame
{
public:
    // Serves as the width hint and, in the SettingsTab constructor, as the maximum width; the two
    // have to agree.
    static constexpr int kWidth = 600;
    using QFrame::QFrame;
    QSize sizeHint() const override { return {kWidth, QFrame::sizeHint().height()}; }
};

// Each panel adds its own rows, so the layout is handed back through the second parameter. The
// caller may pass an uninitialised pointer, since it is set before the return.
QWidget *panelPage(QWidget *parent, QVBoxLayout **column)
{
    auto *page = new QWidget(parent);
    *column = new QVBoxLayout(page);
    (*column)->setContentsMargins(20, 18, 20, 18);
    (*column)->setSpacing(12);
    return page;
}

} // namespace

// The order matters. The controller exists before the builders connect widgets to it, and
// refresh() runs after the theme section and the four panels have filled the member pointers it
// uses without testing them.
SettingsTab::SettingsTab(
    AuthProvider &auth, ThemeProvider &theme, PrefStore &store, UpdateSeams seams, QWidget *parent)
    : QWidget(parent),
      controller_(new SettingsController(auth, theme, store, std::move(seams), this))
{
    setObjectName(QStringLiteral("settingsTab"));
    controller_->setDialogParent(this);
    QWidget *viewport = scrollingPage(this);
    auto *centre = new QHBoxLayout(viewport);
    centre->setContentsMargins(32, 28, 32, 28);

    auto *card = new SettingsCard(viewport);
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setProperty("role", QStringLiteral("card"));
    card->setMaximumWidth(SettingsCard::kWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(16);
    // Qt gives an aligned item no more than its size hint, so the width comes from
    // SettingsCard::sizeHint(). A narrower page makes the card narrower.
    centre->addWidget(card, 1, Qt::AlignTop | Qt::AlignHCenter);

    column->addWidget(themeSection(card));
    // Has to exist before the panel builders run, because they make it the parent of their pages.
    panels_ = new QTabWidget(card);
    panels_->setObjectName(QStringLiteral("settingsPanels"));
    // Every tab whole, 关于 included: the tab row is part of the card's minimum
    // width, never a strip behind scroll arrows.
    panels_->setUsesScrollButtons(false);
    panels_->tabBar()->setElideMode(Qt::ElideNone);
    // The positions are fixed: the serverInvalid handler below opens index 2, and the titles are
    // taken by the same index.
    panels_->addTab(retryPanel(), panelTitles[0]);
    panels_->addTab(optionsPanel(), panelTitles[1]);
    panels_->addTab(serverPanel(), panelTitles[2]);
    panels_->addTab(aboutPanel(), panelTitles[3]);
    const Palette &p = Theme::current();
    panels_->setStyleSheet(
        QStringLiteral("QTabWidget::pane { border: 1px solid %1; border-radius: 10px; top: -1px;"
                       " background: %4; }"
                       " QTabBar::tab { background: transparent; color: %2; padding: 8px 16px;"
                       " border: none; border-bottom: 2px solid transparent; }"
                       " QTabBar::tab:selected { color: %3; border-bottom: 2px solid %3;"
                       " font-weight: bold; }")
            .arg(cssColor(p.border), cssColor(p.muted), cssColor(p.primary), cssColor(p.card)));
    // Measured after the style sheet is set, since the padding of the tabs is part of the bar's
    // size hint. The fixed height keeps the card from changing size between panels.
    panels_->setFixedHeight(320 + panels_->tabBar()->sizeHint().height());
    column->addWidget(panels_);

    auto *save = new QPushButton(QStringLiteral("保 存 设 置"), card);
    save->setObjectName(QStringLiteral("saveSettings"));
    save->setProperty("role", QStringLiteral("primary"));
    save->setMinimumHeight(44);
    connect(save, &QPushButton::clicked, controller_, &SettingsController::save);
    column->addWidget(save);

    connect(controller_, &SettingsController::changed, this, &SettingsTab::refresh);
    connect(
        controller_, &SettingsController::toast, this, [this](ToastKind kind, const QString &text) {
            if (kind == ToastKind::Error)
                toasts::showError(this, text);
            else if (kind == ToastKind::Success)
                toasts::showSuccess(this, text);
            else
                toasts::showInfo(this, text);
        });
    // The panel is shown first, because a field on a hidden page cannot hold the keyboard focus.
    connect(controller_, &SettingsController::serverInvalid, this, [this] {
        panels_->setCurrentIndex(2);
        server_->setFocus();
    });
    // Gives the widgets their starting state; the check button, for one, has no text until this
    // has run.
    refresh();
    // The stored values arrive after the first frame.
    QTimer::singleShot(0, controller_, &SettingsController::load);
}

QWidget *SettingsTab::themeSection(QWidget *parent)
{
    const Palette &p = Theme::current();
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(styledLabel(QStringLiteral("主题配置"), 17, QFont::Bold, section));
    column->addWidget(mutedLine(QStringLiteral("设置系统的显示界面主题模式。"), section));

    auto *segments = new QFrame(section);
    segments->setObjectName(QStringLiteral("themeSegments"));
    // The border rule names the frame by its object name, so it does not spread to other frames
    // inside it.
    segments->setStyleSheet(
        QStringLiteral("QFrame#themeSegments { border: 1px solid %1; border-radius: 8px; }"
                       " QToolButton { padding: 6px 18px; border-radius: 6px; }"
                       " QToolButton:checked { background: %2; color: %3; font-weight: bold; }")
            .arg(cssColor(p.border), cssColor(p.primary), cssColor(p.onPrimary)));
    auto *row = new QHBoxLayout(segments);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    themeButtons_ = new QButtonGroup(this);
    themeButtons_->setExclusive(true);
    const std::pair<QString, ThemeMode> parts[] = {{QStringLiteral("亮色"), ThemeMode::Light},
        {QStringLiteral("暗色"), ThemeMode::Dark}, {QStringLiteral("跟随系统"), ThemeMode::System}};
    for (const auto &[text, mode] : parts) {
        auto *button = new QToolButton(segments);
        button->setText(text);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        // The mode's number is the button's id. The click handler casts it back, and refresh()
        // uses it to find the button.
        themeButtons_->addButton(button, int(mode));
        row->addWidget(button);
    }
    // idClicked follows a click and not setChecked(), so refresh() can mark a button without
    // calling back into the controller.
    connect(themeButtons_, &QButtonGroup::idClicked, controller_,
        [this](int mode) { controller_->setThemeMode(ThemeMode(mode)); });
    auto *line = new QHBoxLayout;
    line->addWidget(segments);
    line->addStretch(1);
    column->addLayout(line);
    return section;
}

QWidget *SettingsTab::retryPanel()
{
    QVBoxLayout *column;
    QWidget *page = panelPage(panels_, &column);
    column->addWidget(mutedLine(
        QStringLiteral("业务组发生页面、表单、详情或导出异常时，自动重新执行当前业务组。HTTP "
                       "拒绝不会自动重试。"),
        page));

    auto *switchRow = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(styledLabel(QStringLiteral("启用自动重试"), 14, QFont::DemiBold, page));
    texts->addWidget(mutedLine(QStringLiteral("只重试当前失败业务组，不重复已完成板块"), page));
    switchRow->addLayout(texts, 1);
    retrySwitch_ = new SwitchBox(page);
    retrySwitch_->setObjectName(QStringLiteral("autoRetry"));
    retrySwitch_->setCursor(Qt::PointingHandCursor);
    switchRow->addWidget(retrySwitch_, 0, Qt::AlignVCenter);
    column->addLayout(switchRow);
    connect(
        retrySwitch_, &QCheckBox::toggled, controller_, &SettingsController::setAutoRetryEnabled);

    column->addWidget(styledLabel(QStringLiteral("最多重试次数"), 13, QFont::Normal, page));
    QStringList counts;
    // Entry n sits at index n, so “3 次” is at index 3 and the index is the count itself. The
    // connection below and refresh() both depend on this.
    for (int n = 0; n <= 5; ++n)
        counts << QString::number(n) + QStringLiteral(" 次");
    retryCount_ = new OptionCombo(counts, page);
    retryCount_->setObjectName(QStringLiteral("maxRetries"));
    column->addWidget(retryCount_);
    connect(retryCount_, &QComboBox::currentIndexChanged, controller_,
        &SettingsController::setMaxRetries);
    column->addWidget(
        mutedLine(QStringLiteral("重试次数不包含首次执行；设置为 0 次等同于不自动重试。"), page));
    column->addStretch(1);
    return page;
}

QWidget *SettingsTab::optionsPanel()
{
    QVBoxLayout *column;
    QWidget *page = panelPage(panels_, &column);
    column->addWidget(mutedLine(
        QStringLiteral("为新建采集任务选定“财务报表准则”与“增值税申报表种类”，选定值直接作为后续"
                       "抓取的参数，无需在新建任务时重复选择。"),
        page));
    column->addWidget(styledLabel(QStringLiteral("财务报表准则"), 13, QFont::Normal, page));
    financialStandard_ = new OptionCombo(CaptureOptionsSettings::financialStandardOptions(), page);
    financialStandard_->setObjectName(QStringLiteral("financialStandard"));
    column->addWidget(financialStandard_);
    column->addWidget(styledLabel(QStringLiteral("增值税申报表种类"), 13, QFont::Normal, page));
    vatFormType_ = new OptionCombo(CaptureOptionsSettings::vatFormTypeOptions(), page);
    vatFormType_->setObjectName(QStringLiteral("vatFormType"));
    column->addWidget(vatFormType_);
    // Connected by text because the controller stores option names, not positions. refresh() goes
    // the other way with findText().
    connect(financialStandard_, &QComboBox::currentTextChanged, controller_,
        &SettingsController::setFinancialStandard);
    connect(vatFormType_, &QComboBox::currentTextChanged, controller_,
        &SettingsController::setVatFormType);
    column->addWidget(mutedLine(
        QStringLiteral("不同企业可申报的表种可能不同；增值税表种名称须与税局页面完全一致。"),
        page));
    column->addStretch(1);
    return page;
}

QWidget *SettingsTab::serverPanel()
{
    QVBoxLayout *column;
    QWidget *page = panelPage(panels_, &column);
    column->addWidget(mutedLine(QStringLiteral("在此修改平台服务的后端 API 请求地址。"), page));
    column->addWidget(
        styledLabel(QStringLiteral("平台服务 API 基础地址 (Base URL)"), 13, QFont::Normal, page));
    server_ = new QLineEdit(page);
    server_->setObjectName(QStringLiteral("baseUrl"));
    // A placeholder is not part of text(), so an empty field reaches the controller as empty and
    // not as this address.
    server_->setPlaceholderText(builtInBaseUrl());
    column->addWidget(server_);
    serverError_ = new QLabel(page);
    serverError_->setProperty("role", QStringLiteral("fieldError"));
    serverError_->hide();
    column->addWidget(serverError_);
    // textEdited is sent for the user's edits and not for setText(), so refresh() can fill the
    // field without a loop.
    connect(server_, &QLineEdit::textEdited, controller_, &SettingsController::setServerText);
    column->addStretch(1);
    return page;
}

QWidget *SettingsTab::aboutPanel()
{
    const Palette &p = Theme::current();
    QVBoxLayout *column;
    QWidget *page = panelPage(panels_, &column);
    column->addWidget(
        mutedLine(QStringLiteral(
                      "查看当前版本并检查客户端更新；安装包包含采集组件与内置浏览器，体积较大，下载"
                      "请耐心等待。"),
            page));
    auto *row = new QHBoxLayout;
    row->addWidget(
        styledLabel(QStringLiteral("当前版本：") + kClientVersion, 14, QFont::DemiBold, page));
    row->addStretch(1);
    checkUpdate_ = new QPushButton(page);
    checkUpdate_->setObjectName(QStringLiteral("checkUpdate"));
    connect(checkUpdate_, &QPushButton::clicked, controller_, &SettingsController::checkForUpdate);
    row->addWidget(checkUpdate_);
    column->addLayout(row);

    updateBox_ = new QFrame(page);
    updateBox_->setObjectName(QStringLiteral("updateBox"));
    updateBox_->setStyleSheet(
        QStringLiteral("QFrame#updateBox { border: 1px solid %1; border-radius: 10px;"
                       " background: %2; }")
            .arg(cssColor(withAlpha(p.primary, 0.4)), cssColor(withAlpha(p.primary, 0.06))));
    auto *box = new QVBoxLayout(updateBox_);
    box->setContentsMargins(14, 12, 14, 12);
    box->setSpacing(8);
    updateTitle_ = styledLabel(QString(), 14, QFont::Bold, updateBox_);
    box->addWidget(updateTitle_);
    updateNotes_ = mutedLine(QString(), updateBox_);
    // By default QLabel guesses whether a text is rich text. The release notes come with the
    // update information and are shown literally, tags included.
    updateNotes_->setTextFormat(Qt::PlainText);
    box->addWidget(updateNotes_);
    downloadBar_ = new QProgressBar(updateBox_);
    downloadBar_->setRange(0, 1000);
    downloadBar_->setTextVisible(false);
    downloadBar_->setFixedHeight(8);
    box->addWidget(downloadBar_);
    downloadLabel_ = mutedLine(QString(), updateBox_);
    box->addWidget(downloadLabel_);
    install_ = new QPushButton(QStringLiteral("下载并安装"), updateBox_);
    install_->setObjectName(QStringLiteral("installUpdate"));
    install_->setProperty("role", QStringLiteral("primary"));
    connect(install_, &QPushButton::clicked, controller_, &SettingsController::downloadAndInstall);
    box->addWidget(install_, 0, Qt::AlignLeft);
    column->addWidget(updateBox_);
    column->addStretch(1);
    return page;
}

// Copies the controller's state into the widgets and runs on each changed(). It must not cause a
// change itself, or it would call itself again.
void SettingsTab::refresh()
{
    const SettingsController &c = *controller_;
    if (QAbstractButton *mode = themeButtons_->button(int(c.themeMode())))
        mode->setChecked(true);

    // Without the blockers, setting these widgets would call the controller's setters and bring on
    // another refresh. An option missing from its list would even be overwritten with an empty
    // text when the combo loses its selection.
    const QSignalBlocker switchBlock(retrySwitch_), countBlock(retryCount_),
        financialBlock(financialStandard_), vatBlock(vatFormType_);
    retrySwitch_->setChecked(c.autoRetryEnabled());
    retryCount_->setCurrentIndex(c.maxRetries());
    retryCount_->setEnabled(c.autoRetryEnabled());
    financialStandard_->setCurrentIndex(financialStandard_->findText(c.financialStandard()));
    vatFormType_->setCurrentIndex(vatFormType_->findText(c.vatFormType()));
    // setText() moves the cursor to the end. Since each typed character leads back here, setting
    // an equal text would disturb editing in the middle of the address.
    if (server_->text() != c.serverText())
        server_->setText(c.serverText());
    setFieldError(server_, serverError_, c.serverError());

    checkUpdate_->setText(
        c.isCheckingUpdate() ? QStringLiteral("检查中…") : QStringLiteral("检查更新"));
    checkUpdate_->setEnabled(!c.isCheckingUpdate());
    const auto &update = c.availableUpdate();
    updateBox_->setVisible(update.has_value());
    // The box is hidden at this point, so its contents can stay as they were.
    if (!update)
        return;
    updateTitle_->setText(QStringLiteral("发现新版本 ") + update->version);
    updateNotes_->setText(update->releaseNotes);
    updateNotes_->setVisible(!update->releaseNotes.isEmpty());
    // The bar with its label and the install button take turns, so a running download cannot be
    // started again from here.
    downloadBar_->setVisible(c.isDownloading());
    downloadLabel_->setVisible(c.isDownloading());
    install_->setVisible(!c.isDownloading());
    downloadBar_->setValue(int(c.downloadProgress().value_or(0) * 1000));
    downloadLabel_->setText(c.downloadText());
}

} // namespace app
