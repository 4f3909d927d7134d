#include "services/relay/store/postgres/postgres_relay_schema.hpp"

#include "services/common/migrations.hpp"

namespace hushbox::services {
namespace {

const MigrationSteps kSteps = {
    R"(
    CREATE TABLE blobs (
        id bigserial PRIMARY KEY,
        token text NOT NULL,
        payload bytea NOT NULL,
        frame_bytes bigint NOT NULL,
        expires_at bigint NOT NULL);
    -- Sealed payloads do not compress; trying would only cost time.
    ALTER TABLE blobs ALTER COLUMN payload SET STORAGE EXTERNAL;
    CREATE INDEX blobs_by_token ON blobs (token, id);
    CREATE INDEX blobs_by_expiry ON blobs (expires_at);
    CREATE TABLE mailboxes (
        token text PRIMARY KEY,
        window_start bigint NOT NULL,
        deliveries bigint NOT NULL);
    CREATE TABLE store_usage (
        single boolean PRIMARY KEY DEFAULT true CHECK (single),
        used_bytes bigint NOT NULL);
    INSERT INTO store_usage (used_bytes) VALUES (0))",
    // One challenge key pair per period (unix seconds / the key period), shared by every instance.
    R"(
    CREATE TABLE relay_keys (
        period bigint PRIMARY KEY,
        private_key bytea NOT NULL,
        public_key bytea NOT NULL))",
    // Each payload's digest beside it, so a delivery already stored is found (and a deletion's
    // rows) by index rather than by hashing payloads.
    R"(
    ALTER TABLE blobs ADD COLUMN digest bytea;
    UPDATE blobs SET digest = sha256(payload);
    ALTER TABLE blobs ALTER COLUMN digest SET NOT NULL;
    CREATE INDEX blobs_by_digest ON blobs (token, digest, expires_at))",
};

}  // namespace

Result<void> migrate_relay_schema(PostgresConnection& db) { return migrate(db, kRelaySchema, kSteps); }

}  // namespace hushbox::services
