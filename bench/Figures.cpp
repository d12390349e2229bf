// The harness's arithmetic and its table.
#include "Figures.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace korvane::bench {

double median(std::vector<double> v) {
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const size_t i =
        std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())) - 1));
    return v[i];
}

long long nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString ms(double v) {
    return QString::number(v, 'f', v < 10 ? 2 : 1);
}
QString times(double v) {
    return QString::number(v, 'f', 3) + u"x"_s;
}

Row ratioRow(const QString& figure, const Paired& p, double target) {
    const double r = p.ratio();
    return {figure,
            ms(median(p.ours)),
            ms(median(p.floor)),
            times(r),
            target > 0 ? u"<= "_s + QString::number(target) + u"x"_s : u"-"_s,
            target <= 0   ? u"-"_s
            : r <= target ? u"met"_s
                          : u"MISSED"_s};
}

QString plainTable(const std::vector<Row>& rows, const QStringList& header) {
    std::vector<int> width(static_cast<size_t>(header.size()));
    auto cells = [](const Row& r) {
        return QStringList{r.figure, r.ours, r.floor, r.ratio, r.target, r.verdict};
    };
    for (qsizetype i = 0; i < header.size(); ++i)
        width[static_cast<size_t>(i)] = static_cast<int>(header[i].size());
    for (const Row& r : rows) {
        const QStringList c = cells(r);
        for (qsizetype i = 0; i < c.size(); ++i)
            width[static_cast<size_t>(i)] =
                std::max(width[static_cast<size_t>(i)], static_cast<int>(c[i].size()));
    }
    auto line = [&](const QStringList& c) -> QString {
        QString s;
        for (qsizetype i = 0; i < c.size(); ++i)
            s +=
                (i == 0 ? c[i].leftJustified(width[0]) : c[i].rightJustified(width[static_cast<size_t>(i)])) +
                u"  "_s;
        return s.trimmed() + u"\n"_s;
    };
    QString out = line(header);
    for (const Row& r : rows)
        out += line(cells(r));
    return out;
}

QString markdownTable(const std::vector<Row>& rows, const QStringList& header) {
    QString out = u"| "_s + header.join(u" | "_s) + u" |\n|"_s;
    for (qsizetype i = 0; i < header.size(); ++i)
        out += i == 0 ? u"---|"_s : u"---:|"_s;
    out += u"\n"_s;
    for (const Row& r : rows)
        out += u"| "_s + QStringList{r.figure, r.ours, r.floor, r.ratio, r.target, r.verdict}.join(u" | "_s) +
               u" |\n"_s;
    return out;
}

} // namespace korvane::bench
