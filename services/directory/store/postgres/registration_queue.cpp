/*
 * These are the single statements that move a registration through its queue row: inserted with no
 * outcome, read in id order, then deleted by its receiver or by age. A NULL outcome means waiting,
 * and both the reads and the deletes lean on that test. The outcome text is written and read
 * through queue_outcome_text, so both directions share one spelling.
 */
#include "services/directory/store/postgres/registration_queue.hpp"

namespace hushbox::services {

// An empty list gives "{}", which matches no row.
std::string id_array(const std::vector<std::int64_t>& ids) {
    std::string out = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(ids[i]);
    }
    return out + "}";
}

std::string_view queue_outcome_text(Admission admission) {
    switch (admission) {
        case Admission::admitted: return "sequenced";
        case Admission::address_taken: return "taken";
        case Admission::ratchet_key_taken: return "ratchet key taken";
    }
    // Reached only by a value outside the enumerators; it then reads as a refusal, not as an
    // admission.
    return "taken";
}

// day_keys goes in as 1 or 0 and comes back through a comparison with 0 in waiting_registrations.
Result<std::int64_t> enqueue_registration(PostgresConnection& connection, const DirectoryLeaf& registration) {
    auto inserted = connection.run(
        "INSERT INTO registration_queue (address, signing_public_key, ratchet_public_key, ratchet_epoch, signature, "
        "day_keys) VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
        {std::string_view(registration.address), std::string_view(registration.signing_public_key),
         std::string_view(registration.ratchet_public_key), static_cast<std::int64_t>(registration.ratchet_epoch),
         std::string_view(registration.signature), std::int64_t{registration.day_keys ? 1 : 0}});
    if (!inserted) return error(inserted.error());
    return inserted->integer(0, 0);
}

Result<std::vector<QueuedRegistration>> waiting_registrations(PostgresConnection& connection, std::size_t limit) {
    // Id order decides who wins when two waiting rows want the same address, so it must stay the
    // batch order. The columns are read by position below and have to match the SELECT list.
    auto rows = connection.run(
        "SELECT id, address, signing_public_key, ratchet_public_key, ratchet_epoch, signature, day_keys "
        "FROM registration_queue WHERE outcome IS NULL ORDER BY id LIMIT $1",
        {static_cast<std::int64_t>(limit)});
    if (!rows) return error(rows.error());
    std::vector<QueuedRegistration> waiting;
    for (int row = 0; row < rows->size(); ++row) {
        waiting.push_back({rows->integer(row, 0),
                           {rows->text(row, 1), rows->text(row, 2), rows->text(row, 3),
                            static_cast<std::uint64_t>(rows->integer(row, 4)), rows->text(row, 5),
                            rows->integer(row, 6) != 0}});
    }
    return waiting;
}

Result<std::vector<QueueOutcome>> decided_registrations(PostgresConnection& connection,
                                                        const std::vector<std::int64_t>& ids) {
    // Ids that are still waiting or no longer exist are simply absent from the result, so it can
    // be shorter than the list asked for. The temporary array text lives until the end of this
    // full expression, long enough for the view passed to run.
    auto rows = connection.run(
        "SELECT id, outcome, leaf_index FROM registration_queue WHERE id = ANY($1::bigint[]) AND outcome IS NOT NULL",
        {std::string_view(id_array(ids))});
    if (!rows) return error(rows.error());
    std::vector<QueueOutcome> decided;
    for (int row = 0; row < rows->size(); ++row) {
        const std::string outcome = rows->text(row, 1);
        // The decision starts as a refusal, and only a recognized text changes it.
        QueueOutcome decision{rows->integer(row, 0), Admission::address_taken, std::nullopt};
        if (outcome == queue_outcome_text(Admission::ratchet_key_taken)) decision.admission = Admission::ratchet_key_taken;
        // answer_for dereferences leaf_index for each admitted outcome, so a row counts as
        // admitted only when its leaf is there too.
        if (outcome == queue_outcome_text(Admission::admitted) && !rows->is_null(row, 2)) {
            decision.admission = Admission::admitted;
            decision.leaf_index = static_cast<std::uint64_t>(rows->integer(row, 2));
        }
        decided.push_back(decision);
    }
    return decided;
}

Result<void> remove_registrations(PostgresConnection& connection, const std::vector<std::int64_t>& ids) {
    auto removed = connection.run("DELETE FROM registration_queue WHERE id = ANY($1::bigint[])",
                                  {std::string_view(id_array(ids))});
    if (!removed) return error(removed.error());
    return {};
}

Result<bool> withdraw_registration(PostgresConnection& connection, std::int64_t id) {
    // Test and removal are one statement, so no decision can slip in between them. A row that does
    // not exist also gives false.
    auto removed = connection.run("DELETE FROM registration_queue WHERE id = $1 AND outcome IS NULL", {id});
    if (!removed) return error(removed.error());
    return removed->affected() == 1;
}

Result<std::uint64_t> clear_abandoned_registrations(PostgresConnection& connection, std::chrono::milliseconds age) {
    // The age is taken off the database's clock: ten minutes arrive here as 600000, and rows
    // decided longer ago than that go. Waiting rows are never touched, however old.
    auto removed = connection.run("DELETE FROM registration_queue WHERE outcome IS NOT NULL AND decided_at < " +
                                      kDatabaseMilliseconds + " - $1",
                                  {static_cast<std::int64_t>(age.count())});
    if (!removed) return error(removed.error());
    return removed->affected();
}

}  // namespace hushbox::services
