-- The points of a wish's condition sum a project's nodes from a start instant on: carrying the
-- owner and the score in the index on (project, instant) lets that range be read from the index
-- alone instead of fetching every node row of years of history. Same key, so it replaces the old
-- index and the journal's inserts keep one index to maintain.
CREATE INDEX idx_nodes_project_created_cover ON nodes (project_id, created_date)
    INCLUDE (user_id, score);
DROP INDEX idx_nodes_project_created;
ALTER INDEX idx_nodes_project_created_cover RENAME TO idx_nodes_project_created;
