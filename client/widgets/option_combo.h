// The client's drop-down: the closed field shows the choice on one line with an
// ellipsis and a chevron, the open menu lists entries on up to two lines and is
// at most 360 px high. Every drop-down of the client is one of these.
#pragma once

#include <QComboBox>

namespace app {

class OptionCombo : public QComboBox
{
public:
    explicit OptionCombo(const QStringList &options = {}, QWidget *parent = nullptr);
    void showPopup() override;
    // As wide as its widest option needs beside the chevron, so that no option is
    // cut, closed or in the open list (which is at least as wide as the field).
    void fitWidestOption();
    static constexpr int kMenuHeight = 360;

protected:
    void paintEvent(QPaintEvent *) override;
};

} // namespace app
