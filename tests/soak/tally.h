#pragma once

#include <QMap>
#include <QString>

#include <algorithm>
#include <vector>

// What the clients of a soak saw, counted on the main thread.
struct Tally
{
    // Answers of well-behaved clients by request and kind ("REQUEST 2" -> "data" -> n).
    QMap<QString, QMap<QString, long>> answers;
    long answered = 0;
    // Requests that got nothing within the bound, by request.
    QMap<QString, long> unanswered;
    // Answers that matched no request sent, and connections the bridge dropped under a
    // well-behaved client.
    long strayAnswers = 0;
    long droppedByBridge = 0;
    std::vector<int> latenciesMs;

    // Hostile connections by what they did, and stalls the bridge did not end in time.
    QMap<QString, long> hostile;
    long stallsNotEnded = 0;
    int slowestStallEndMs = 0; // of the stalls the bridge did end
    long floodAnswers = 0;

    void answer(const QString &request, const QString &kind, int latencyMs)
    {
        ++answers[request][kind];
        ++answered;
        latenciesMs.push_back(latencyMs);
    }

    int latencyPercentile(double p) const
    {
        if (latenciesMs.empty())
            return 0;
        std::vector<int> sorted = latenciesMs;
        const auto at = sorted.begin() + static_cast<long>(p * double(sorted.size() - 1));
        std::nth_element(sorted.begin(), at, sorted.end());
        return *at;
    }
};
