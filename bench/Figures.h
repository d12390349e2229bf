// The harness's arithmetic and its table: medians and percentiles over samples, a figure
// paired with its floor round by round, and the rows printed as plain text or Markdown.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace korvane::bench {

double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);
long long nowNanos(); // the steady clock

// Korvane's and the floor's samples, round by round.
struct Paired {
    std::vector<double> ours, floor; // every sample, ms (or kB)
    std::vector<double> roundRatios; // median(ours in round) / median(floor in round)
    void addRound(const std::vector<double>& o, const std::vector<double>& f) {
        ours.insert(ours.end(), o.begin(), o.end());
        floor.insert(floor.end(), f.begin(), f.end());
        roundRatios.push_back(median(o) / median(f));
    }
    double ratio() const { return median(roundRatios); }
};

struct Row {
    QString figure;
    QString ours, floor, ratio, target;
    QString verdict; // "met", "MISSED", or "-" (no target)
};

QString ms(double v);
QString times(double v);
// target 0: a figure kept for reference, with no target.
Row ratioRow(const QString& figure, const Paired& p, double target);
QString plainTable(const std::vector<Row>& rows, const QStringList& header);
QString markdownTable(const std::vector<Row>& rows, const QStringList& header);

} // namespace korvane::bench
