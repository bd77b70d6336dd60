#include "codelineerrordlg.h"

#include "scaling.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

CodelineErrorDlg::CodelineErrorDlg(QWidget *parent, const AppPath &path) : QDialog(parent), path_(path.root())
{
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowTitle(tr("Zalto - Fehlerhafte Codierzeile"));
    const float s = ui::scaleFactor(this);
    auto px = [s](int n) { return ui::scaled(n, s); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(30), px(30), px(30), px(30));
    layout->setSpacing(px(10));

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(30));
    const QPixmap icon(QStringLiteral(":/Zalto/images/info64.png"));
    auto *iconLabel = new QLabel(this);
    iconLabel->setPixmap(icon);
    iconLabel->setFixedSize(px(icon.width()), px(icon.height()));
    iconLabel->setScaledContents(true);
    row->addWidget(iconLabel, 0, Qt::AlignLeft | Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(10));
    column->addWidget(new QLabel(tr("Codierzeile ist falsch oder unvollständig"), this));
    edit_ = new QLineEdit(this);
    const QString sample = QStringLiteral("0100000124004>330115000160773400000027900+ 010033018>     ");
    edit_->setMinimumWidth(ui::scaledDown(fontMetrics().horizontalAdvance(sample), s));
    column->addWidget(edit_);
    column->addSpacing(px(30));
    auto *link = new QLabel(QStringLiteral("<html><a href='%1' style='color: #ffa814'>%2</a><html>")
                                .arg(path_.manualFile(), tr("Handbuch anzeigen")),
                            this);
    link->setOpenExternalLinks(true);
    column->addWidget(link);
    row->addLayout(column);
    row->addStretch();
    layout->addLayout(row);
    layout->addSpacing(px(30));
    layout->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(px(20));
    QFont buttonFont = font();
    buttonFont.setPointSize(buttonFont.pointSize() + 1);
    auto *cancel = new QPushButton(QCoreApplication::translate("QDialogButtonBox", "Cancel"), this);
    cancel->setProperty("closeButton", true);
    cancel->setFont(buttonFont);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto *ok = new QPushButton(QCoreApplication::translate("QDialogButtonBox", "Ok"), this);
    ok->setDefault(true);
    ok->setFont(buttonFont);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

void CodelineErrorDlg::setLine(const QString &line)
{
    // The line's width plus the field's own frame and margins, so that the
    // whole line shows (the line's width alone would hide its first digits).
    const QMargins text = edit_->textMargins(), contents = edit_->contentsMargins();
    const int inner = fontMetrics().horizontalAdvance(line) + 2 * 2 + text.left() + text.right() + contents.left() +
                      contents.right() + 1;
    QStyleOptionFrame option;
    option.initFrom(edit_);
    option.lineWidth = edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit_);
    const QSize size =
        edit_->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, edit_->sizeHint().height()), edit_);
    edit_->setMinimumWidth(size.width());
    edit_->setText(line);
}

QString CodelineErrorDlg::line() const
{
    return edit_->text();
}
