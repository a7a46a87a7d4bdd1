#include "editor/EntryGroups.h"

#include "store/CronEntry.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

// One time field of a crontab line over the service's mask.
struct Field {
    int low;      // the value of mask element 0
    int elements; // elements in use
};
constexpr Field MinuteField{0, 60};
constexpr Field HourField{0, 24};
constexpr Field DomField{1, 31};
constexpr Field MonthField{1, 12};
constexpr Field DowField{0, 7};

bool Has(const uint8_t* mask, int element) {
    return (mask[element / 8] & (1u << (element % 8))) != 0;
}

std::vector<int> Values(const Field& field, const uint8_t* mask) {
    std::vector<int> values;
    for (int e = 0; e < field.elements; ++e) {
        if (Has(mask, e)) {
            values.push_back(field.low + e);
        }
    }
    return values;
}

int CountSet(const Field& field, const uint8_t* mask) {
    int count = 0;
    for (int e = 0; e < field.elements; ++e) {
        count += Has(mask, e) ? 1 : 0;
    }
    return count;
}

bool IsFull(const Field& field, const uint8_t* mask) {
    return CountSet(field, mask) == field.elements;
}

bool IsRestricted(const Field& field, const uint8_t* mask) {
    const int count = CountSet(field, mask);
    return count != 0 && count != field.elements;
}

// "*", "*/15", or numbers and ranges: "1-5,10".
QString FieldWords(const Field& field, const uint8_t* mask) {
    const std::vector<int> values = Values(field, mask);
    if (values.empty()) {
        return {};
    }
    if (static_cast<int>(values.size()) == field.elements) {
        return QStringLiteral("*");
    }
    const int top = field.low + field.elements - 1;
    if (values.size() >= 3 && values[0] == field.low) {
        const int step = values[1] - values[0];
        bool regular = values.back() + step > top;
        for (size_t i = 1; regular && i < values.size(); ++i) {
            regular = values[i] - values[i - 1] == step;
        }
        if (regular) {
            return QStringLiteral("*/%1").arg(step);
        }
    }
    QStringList parts;
    for (size_t i = 0; i < values.size();) {
        size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1) {
            ++j;
        }
        if (j == i) {
            parts << QString::number(values[i]);
        } else if (j == i + 1) {
            parts << QString::number(values[i]) << QString::number(values[j]);
        } else {
            parts << QStringLiteral("%1-%2").arg(values[i]).arg(values[j]);
        }
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

QString Words(const uint8_t* minute, const uint8_t* hour, const uint8_t* dom, const uint8_t* month,
              const uint8_t* dow) {
    const QString fields[5] = {FieldWords(MinuteField, minute), FieldWords(HourField, hour),
                               FieldWords(DomField, dom), FieldWords(MonthField, month),
                               FieldWords(DowField, dow)};
    for (const QString& field : fields) {
        if (field.isEmpty()) {
            return QStringLiteral("never");
        }
    }
    const QString line = QStringList(std::begin(fields), std::end(fields)).join(QLatin1Char(' '));
    static const std::pair<const char*, const char*> words[] = {
        {"0 * * * *", "@hourly"},  {"0 0 * * *", "@daily"},  {"0 0 * * 0", "@weekly"},
        {"0 0 1 * *", "@monthly"}, {"0 0 1 1 *", "@yearly"},
    };
    for (const auto& [fieldsText, word] : words) {
        if (line == QLatin1String(fieldsText)) {
            return QString::fromLatin1(word);
        }
    }
    return line;
}

bool SameMask(const uint8_t* a, const uint8_t* b, size_t size) {
    return std::memcmp(a, b, size) == 0;
}

// Everything but the two day masks, the number and the key name.
bool SameApartFromDays(const CCronEntry& a, const CCronEntry& b) {
    return a.CmdString == b.CmdString && SameMask(a.Minute, b.Minute, sizeof a.Minute) &&
           SameMask(a.Hour, b.Hour, sizeof a.Hour) && SameMask(a.Month, b.Month, sizeof a.Month) &&
           a.Enabled == b.Enabled && a.Impersonate == b.Impersonate && a.UserName == b.UserName &&
           a.Domain == b.Domain && a.Priority == b.Priority && a.Interact == b.Interact &&
           static_cast<const EntryValues&>(a) == b;
}

bool IsFirstHalf(const CCronEntry& e) {
    return IsFull(DowField, e.DOW) && IsRestricted(DomField, e.DOM);
}

bool IsSecondHalfOf(const CCronEntry& first, const CCronEntry& second) {
    if (!IsRestricted(DowField, second.DOW) || !SameApartFromDays(first, second)) {
        return false;
    }
    // Exactly the days of month the first half does not name.
    for (int e = 0; e < DomField.elements; ++e) {
        if (Has(first.DOM, e) == Has(second.DOM, e)) {
            return false;
        }
    }
    return true;
}

std::vector<const CCronEntry*> ByNumber(const CronEntryList& entries) {
    std::vector<const CCronEntry*> order;
    order.reserve(entries.size());
    for (const auto& e : entries) {
        order.push_back(e.get());
    }
    std::stable_sort(order.begin(), order.end(), [](const CCronEntry* a, const CCronEntry* b) {
        return a->EntryNumber < b->EntryNumber;
    });
    return order;
}

QString Ordinal(int day) {
    const int tens = day % 100 / 10;
    const char* suffix = "th";
    if (tens != 1) {
        switch (day % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return QString::number(day) + QLatin1String(suffix);
}

// "a", "a and b", "a, b and c".
QString JoinWords(const QStringList& words) {
    if (words.size() <= 1) {
        return words.join(QString());
    }
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           words.back();
}

// Runs of values as words: "1st to 10th", "Mondays to Fridays".
template <typename Name> QString RunsInWords(const std::vector<int>& values, Name name) {
    QStringList words;
    for (size_t i = 0; i < values.size();) {
        size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1) {
            ++j;
        }
        if (j >= i + 2) {
            words << name(values[i]) + QStringLiteral(" to ") + name(values[j]);
        } else {
            for (size_t k = i; k <= j; ++k) {
                words << name(values[k]);
            }
        }
        i = j + 1;
    }
    return JoinWords(words);
}

} // namespace

std::vector<EntryLine> EntryLinesOf(const CronEntryList& entries) {
    const std::vector<const CCronEntry*> order = ByNumber(entries);
    const size_t none = order.size();
    std::vector<size_t> partner(order.size(), none);
    std::vector<bool> isSecond(order.size(), false);
    // Only entries whose day of week is restricted can be second halves.
    std::vector<size_t> seconds;
    for (size_t j = 0; j < order.size(); ++j) {
        if (IsRestricted(DowField, order[j]->DOW)) {
            seconds.push_back(j);
        }
    }
    for (size_t i = 0; i < order.size() && !seconds.empty(); ++i) {
        if (!IsFirstHalf(*order[i])) {
            continue;
        }
        // The next-numbered half first, as an import makes them; else any
        // half no other line took.
        size_t match = none;
        for (size_t j : seconds) {
            if (j == i || isSecond[j] || partner[j] != none ||
                !IsSecondHalfOf(*order[i], *order[j])) {
                continue;
            }
            if (match == none || order[j]->EntryNumber == order[i]->EntryNumber + 1) {
                match = j;
            }
        }
        if (match != none) {
            partner[i] = match;
            isSecond[match] = true;
        }
    }
    std::vector<EntryLine> lines;
    lines.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        if (!isSecond[i]) {
            lines.push_back({order[i], partner[i] != none ? order[partner[i]] : nullptr});
        }
    }
    return lines;
}

std::vector<std::pair<uint32_t, uint32_t>> SplitPairsOf(const CronEntryList& entries) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (const EntryLine& line : EntryLinesOf(entries)) {
        if (line.second != nullptr) {
            pairs.emplace_back(line.first->EntryNumber, line.second->EntryNumber);
        }
    }
    return pairs;
}

const CCronEntry* SplitPartnerOf(const CronEntryList& entries, const CCronEntry& entry) {
    for (const EntryLine& line : EntryLinesOf(entries)) {
        if (line.second == nullptr) {
            continue;
        }
        if (line.first == &entry) {
            return line.second;
        }
        if (line.second == &entry) {
            return line.first;
        }
    }
    return nullptr;
}

QString ScheduleWords(const CCronEntry& e) {
    return Words(e.Minute, e.Hour, e.DOM, e.Month, e.DOW);
}

QString SplitLineWords(const CCronEntry& first, const CCronEntry& second) {
    return Words(first.Minute, first.Hour, first.DOM, first.Month, second.DOW);
}

QString SplitLineDays(const CCronEntry& first, const CCronEntry& second) {
    static const char* const days[] = {"Sundays",   "Mondays", "Tuesdays", "Wednesdays",
                                       "Thursdays", "Fridays", "Saturdays"};
    const QString dom = RunsInWords(Values(DomField, first.DOM), Ordinal);
    const QString dow = RunsInWords(Values(DowField, second.DOW),
                                    [](int day) { return QString::fromLatin1(days[day % 7]); });
    return dom + QStringLiteral(", or ") + dow;
}
