-- A wish's point condition sums a project's nodes from a start instant on; over years of history
-- that reads every node since the start, once per condition and request. This keeps, per project
-- and user, the running total of the nodes before each UTC midnight up to a horizon a day or more
-- in the past: a sum then reads one running total, the nodes of the start's own day and the nodes
-- after the horizon.
--
-- Added in another order a sum of doubles can end in another last bit, so the running totals are
-- used only where every addition is exact: every score involved a multiple of 2^-20 (half and
-- quarter points, whole points) and their absolute sum below 2^32. Then every partial sum, in
-- any order, is a representable double and the total is the one the node-by-node sum gives.
-- Anywhere else the sum is read node by node.
--
-- Nodes dated 12 hours or more before the writing transaction began (edits, deletions and claims
-- of old history, back-dated writes) bump the pair's version, which voids its running totals. The
-- horizon lies at least a day in the past, so no write that starts after the totals were taken
-- can change what they cover without such a bump.
CREATE TABLE node_score_versions (
    project_id integer NOT NULL,
    user_id integer NOT NULL,
    version bigint NOT NULL DEFAULT 1,
    bumped_by xid8 NOT NULL DEFAULT pg_current_xact_id(),
    PRIMARY KEY (project_id, user_id)
);

CREATE TABLE node_score_prefix (
    project_id integer NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    user_id integer NOT NULL,
    version bigint NOT NULL,
    first_day timestamptz NOT NULL,
    horizon timestamptz NOT NULL,
    -- running[i]: the sum of the pair's nodes before first_day + (i - 1) days, up to the horizon;
    -- empty when not exact.
    running double precision[] NOT NULL,
    exact boolean NOT NULL,
    abs_total double precision NOT NULL,
    PRIMARY KEY (project_id, user_id)
);

-- Whether a score can take part in an exact sum (see above); -0 is left out, since a sum of
-- nothing but -0 keeps its sign only when added node by node.
CREATE FUNCTION node_score_exact(score double precision) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN abs(score) < 4294967296 AND score * 1048576 = trunc(score * 1048576)
           AND (score <> 0 OR score::text = '0');

-- One bump per pair and transaction: later rows of the same transaction find it done.
CREATE FUNCTION node_score_bump_pair(project integer, owner integer) RETURNS void
    LANGUAGE sql AS $$
  INSERT INTO node_score_versions AS v (project_id, user_id) VALUES (project, owner)
  ON CONFLICT (project_id, user_id) DO UPDATE
    SET version = v.version + 1, bumped_by = pg_current_xact_id()
    WHERE v.bumped_by <> pg_current_xact_id();
$$;

CREATE FUNCTION node_score_bump() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' AND OLD.user_id IS NOT NULL
     AND OLD.created_date < now() - interval '12 hours' THEN
    PERFORM node_score_bump_pair(OLD.project_id, OLD.user_id);
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.user_id IS NOT NULL
     AND NEW.created_date < now() - interval '12 hours' THEN
    PERFORM node_score_bump_pair(NEW.project_id, NEW.user_id);
  END IF;
  RETURN NULL;
END
$$;

CREATE TRIGGER nodes_score_version_insert AFTER INSERT ON nodes FOR EACH ROW
    WHEN (NEW.user_id IS NOT NULL AND NEW.created_date < now() - interval '12 hours')
    EXECUTE FUNCTION node_score_bump();
CREATE TRIGGER nodes_score_version_update AFTER UPDATE ON nodes FOR EACH ROW
    WHEN ((OLD.user_id IS NOT NULL AND OLD.created_date < now() - interval '12 hours')
          OR (NEW.user_id IS NOT NULL AND NEW.created_date < now() - interval '12 hours'))
    EXECUTE FUNCTION node_score_bump();
CREATE TRIGGER nodes_score_version_delete AFTER DELETE ON nodes FOR EACH ROW
    WHEN (OLD.user_id IS NOT NULL AND OLD.created_date < now() - interval '12 hours')
    EXECUTE FUNCTION node_score_bump();

CREATE FUNCTION node_score_prefix_clear() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM node_score_prefix;
  RETURN NULL;
END
$$;
CREATE TRIGGER nodes_score_prefix_truncate AFTER TRUNCATE ON nodes FOR EACH STATEMENT
    EXECUTE FUNCTION node_score_prefix_clear();
