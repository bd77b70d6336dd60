#include "mymessagebox.h"

#include "scaling.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

// Every box shown is logged here (off unless enabled, e.g. for process tests).
Q_LOGGING_CATEGORY(lcMessageBox, "zalto.messagebox", QtWarningMsg)

namespace {

QString buttonText(const char *text)
{
    // The toolkit's own context, so its catalogues (and ours) translate them.
    return QCoreApplication::translate("QDialogButtonBox", text);
}

} // namespace

MyMessageBox::MyMessageBox(int kind, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MessageBox"));
    const float s = ui::scaleFactor(this);

    auto *outer = new QVBoxLayout(this);
    const int margin = ui::scaled(30, s);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->setSpacing(ui::scaled(10, s));

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(ui::scaled(30, s));
    static const char *const icons[] = {":/Zalto/images/info64.png", ":/Zalto/images/warning64.png",
                                        ":/Zalto/images/question64.png", ":/Zalto/images/error64.png"};
    if (kind >= Information && kind <= Critical) {
        const QPixmap icon(QString::fromLatin1(icons[kind]));
        auto *iconLabel = new QLabel(this);
        iconLabel->setPixmap(icon);
        iconLabel->setFixedSize(ui::scaled(icon.width(), s), ui::scaled(icon.height(), s));
        iconLabel->setScaledContents(true);
        row->addWidget(iconLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    }
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setWordWrap(true);
    label_->setOpenExternalLinks(true);
    row->addWidget(label_, 0, Qt::AlignLeft | Qt::AlignTop);
    outer->addLayout(row);
    outer->addStretch();
    outer->addSpacing(ui::scaled(30, s));

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(ui::scaled(20, s));
    outer->addLayout(buttons);

    QFont buttonFont = font();
    buttonFont.setPointSize(buttonFont.pointSize() + 1);
    auto makeButton = [&](const char *text) {
        auto *button = new QPushButton(buttonText(text), this);
        button->setFont(buttonFont);
        return button;
    };
    switch (kind) {
    case Information:
    case Warning: {
        QPushButton *close = makeButton(QT_TRANSLATE_NOOP("QDialogButtonBox", "Close"));
        close->setProperty("closeButton", true);
        close->setDefault(true);
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(close);
        buttons->addStretch();
        break;
    }
    case Question: {
        QPushButton *no = makeButton(QT_TRANSLATE_NOOP("QDialogButtonBox", "&No"));
        no->setProperty("closeButton", true);
        connect(no, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(no);
        buttons->addStretch();
        QPushButton *yes = makeButton(QT_TRANSLATE_NOOP("QDialogButtonBox", "&Yes"));
        yes->setDefault(true);
        connect(yes, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(yes);
        break;
    }
    case Critical: {
        buttons->addStretch();
        QPushButton *ok = makeButton(QT_TRANSLATE_NOOP("QDialogButtonBox", "Ok"));
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(ok);
        break;
    }
    default:
        break;
    }
}

bool MyMessageBox::run(int kind, QWidget *parent, const QString &title, const QString &text)
{
    MyMessageBox box(kind, parent);
    box.setWindowTitle(title);
    box.label_->setText(text);
    // The entry is written before exec(), which blocks until the user answers, so a waiting box
    // already shows in the log.
    qCInfo(lcMessageBox).noquote() << "kind" << kind << "title" << title << "text" << text;
    return box.exec() == QDialog::Accepted;
}

// The text needs a %1. With plain "Ziel %1" and the value "<b>X</b>" the joined string would count
// as rich text and show a bold X. So the text is converted to HTML, the value becomes
// "&lt;b&gt;X&lt;/b&gt;", and the user reads the value with its angle brackets.
QString MyMessageBox::withValue(const QString &text, const QString &value)
{
    // The test runs on the joined string, since a harmless text can become rich only through the
    // value. If it stays plain, nothing is escaped, because the label would then show the escapes
    // literally.
    const QString plain = text.arg(value);
    if (!Qt::mightBeRichText(plain))
        return plain;
    // A text that is already rich keeps its own markup; converting it would display its tags as
    // text.
    const QString rich = Qt::mightBeRichText(text) ? text : Qt::convertFromPlainText(text);
    return rich.arg(value.toHtmlEscaped());
}

bool MyMessageBox::information(QWidget *parent, const QString &title, const QString &text)
{
    return run(Information, parent, title, text);
}

bool MyMessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    return run(Warning, parent, title, text);
}

bool MyMessageBox::question(QWidget *parent, const QString &title, const QString &text)
{
    return run(Question, parent, title, text);
}

bool MyMessageBox::critical(QWidget *parent, const QString &title, const QString &text)
{
    return run(Critical, parent, title, text);
}
