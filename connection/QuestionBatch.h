// The answers of a batch of questions, and the reader that keeps them (askInOneBatch in
// DataAccess.h is how the layers above ask).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace korvane {

class AdoConnectionPrivate;

// One result of a batch of questions: its column names and its rows, every cell as text
// (NULL as empty).
struct QuestionAnswer {
    QStringList columns;
    QList<QStringList> rows;
};

// The reader behind askInOneBatch, on the connection's private state: askState says whether
// the driver's diagnostics carry the server's message state.
std::vector<QuestionAnswer> askEveryQuestion(AdoConnectionPrivate& d, bool askState, const QString& text);

} // namespace korvane
