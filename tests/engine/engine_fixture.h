// A ParamEngine with a recorder of its key events and a helper that loads a
// program written as lines.
#pragma once

#include "keyevent.h"
#include "paramengine.h"
#include "tempfile.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPair>

#include <initializer_list>
#include <string>

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&engine, &ParamEngine::emitKeyEvent, [this](int kind, int load) {
            events.append({kind, load});
        });
    }

    // Writes the lines as Line1=..., Line2=... of section "T" and loads it.
    int load(const QList<QByteArray> &lines)
    {
        QByteArray file = "[T]\n";
        int n = 0;
        for (const QByteArray &line : lines)
            file += "Line" + QByteArray::number(++n) + '=' + line + '\n';
        return engine.loadProgram("T", tmp.write("t.cci", file));
    }
    int load(std::initializer_list<const char *> lines)
    {
        QList<QByteArray> list;
        for (const char *line : lines)
            list.append(line);
        return load(list);
    }

    // The events as short tokens: a run of characters in quotes ('ab c'),
    // a key pressed and released as its name (Tab), a lone key down or up
    // as +Shift or -Shift, a pause as ~50, a character outside printable
    // ASCII as #N. Clears the recorded events.
    std::string typed()
    {
        std::string out, run;
        auto flush = [&] {
            if (!run.empty()) {
                out += (out.empty() ? "'" : " '") + run + "'";
                run.clear();
            }
        };
        auto token = [&](const std::string &t) {
            flush();
            out += (out.empty() ? "" : " ") + t;
        };
        for (int i = 0; i < events.size(); ++i) {
            const auto [kind, load] = events.at(i);
            if (kind == Character && load >= 0x20 && load < 0x7F) {
                run += static_cast<char>(load);
            } else if (kind == Character) {
                token("#" + std::to_string(load));
            } else if (kind == Pause) {
                token("~" + std::to_string(load));
            } else {
                const char *name = logicalKeyName(load);
                const std::string key = name ? name : std::to_string(load);
                if (kind == KeyDown && i + 1 < events.size() && events.at(i + 1) == QPair<int, int>(KeyUp, load)) {
                    token(key);
                    ++i;
                } else {
                    token((kind == KeyDown ? "+" : "-") + key);
                }
            }
        }
        flush();
        events.clear();
        return out;
    }

    TempFiles tmp;
    ParamEngine engine;
    QList<QPair<int, int>> events;
};

// The sample line of a type-1 slip: amount 3949.75, participant 01-000162-8.
inline constexpr const char *kSampleLine = "0100003949753>120000000000234478943216899+ 010001628>";
