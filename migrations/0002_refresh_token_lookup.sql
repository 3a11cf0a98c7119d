-- A refresh token is kept only as a salted bcrypt hash, which no index can find. The SHA-256 of
-- the token (hex) lets a refresh find its row directly; the token carries 256 random bits, so the
-- unsalted digest reveals nothing usable. Rows written before this column stay NULL and are still
-- found by comparing the presented token with every such hash.
ALTER TABLE refresh_tokens ADD COLUMN token_lookup text;
CREATE INDEX idx_refresh_tokens_lookup ON refresh_tokens (token_lookup);
