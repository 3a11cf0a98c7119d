-- A fixed, generated account of five years for the read-path benchmark: three projects, 30 entries
-- a day for 1,827 days up to today (every fourth entry with two nodes), weekly goals for every
-- week, 60 tasks with rewards (20 of them with two subtasks each), 5 auto-complete drafts, 10
-- wishes of the user's own and 10 on a board of his, each with point conditions. Loaded by
-- bench/read_paths_bench.sh with psql; bench_seed_account(user_id) fills one registered user.
SET TIME ZONE 'UTC';

CREATE OR REPLACE FUNCTION bench_seed_account(uid integer) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  first_day date := current_date - 1826;
  p integer[];
  board integer;
  t integer;
  s integer;
  w integer;
  sc integer;
BEGIN
  WITH made AS (
    INSERT INTO projects (name, deleted, user_id, color, priority)
    VALUES ('Sport', false, uid, '#e53935', 1), ('Reading', false, uid, '#1e88e5', 2),
           ('Work', false, uid, '#43a047', NULL)
    RETURNING id)
  SELECT array_agg(id ORDER BY id) INTO p FROM made;

  -- Entries every 30 minutes from 07:00, so the time of day tells the slot k (0..29).
  CREATE TEMP TABLE bench_slots ON COMMIT DROP AS
    SELECT d, k, (first_day + d)::timestamptz + interval '7 hours' + k * interval '30 minutes' AS at
    FROM generate_series(0, 1826) AS d, generate_series(0, 29) AS k;
  CREATE TEMP TABLE bench_entries ON COMMIT DROP AS
    WITH made AS (
      INSERT INTO entries (text, created_date, user_id)
      SELECT format('Day %s slot %s **%s+%s**', d, k, 'x', 1 + k % 5), at, uid
      FROM bench_slots ORDER BY at
      RETURNING id, created_date)
    SELECT m.id, s.k, m.created_date FROM made m JOIN bench_slots s ON s.at = m.created_date;
  INSERT INTO nodes (project_id, entry_id, score, user_id, created_date)
  SELECT p[1 + k % 3], id, 1 + k % 5, uid, created_date FROM bench_entries ORDER BY id;
  INSERT INTO nodes (project_id, entry_id, score, user_id, created_date)
  SELECT p[1 + (k + 1) % 3], id, 0.5, uid, created_date FROM bench_entries WHERE k % 4 = 0
  ORDER BY id;
  DROP TABLE bench_entries;
  DROP TABLE bench_slots;

  INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score, max_goal_score,
                            priority, user_id)
  SELECT p[i], y, wk, 100 + 10 * i, CASE WHEN i = 1 THEN 400 END, CASE WHEN i < 3 THEN i END, uid
  FROM (SELECT DISTINCT EXTRACT(ISOYEAR FROM day)::integer AS y, EXTRACT(WEEK FROM day)::integer AS wk
        FROM generate_series(first_day, current_date, interval '1 day') AS day) weeks,
       generate_series(1, 3) AS i;

  FOR i IN 1..60 LOOP
    INSERT INTO tasks (user_id, name, reward_message, progression_base, group_name, position)
    VALUES (uid, format('Task %s', i), 'Did ${0}', CASE WHEN i % 3 = 0 THEN 10 END,
            format('Group %s', i % 4), i)
    RETURNING id INTO t;
    INSERT INTO reward_configs (position, task_id, project_id, value, use_progression)
    VALUES (0, t, p[1 + i % 3], 5 + i % 7, i % 3 = 0);
    IF i <= 20 THEN
      FOR j IN 1..2 LOOP
        INSERT INTO tasks (user_id, name, parent_task_id, position)
        VALUES (uid, format('Task %s step %s', i, j), t, j)
        RETURNING id INTO s;
        INSERT INTO reward_configs (position, task_id, project_id, value)
        VALUES (0, s, p[1 + (i + j) % 3], 2);
      END LOOP;
    END IF;
    IF i <= 5 THEN
      WITH d AS (
        INSERT INTO task_drafts (task_id, user_id, progression_value, auto_complete)
        VALUES (t, uid, CASE WHEN i % 3 = 0 THEN 15 END, true)
        RETURNING id)
      INSERT INTO task_draft_subtasks (task_draft_id, subtask_id)
      SELECT d.id, sub.id FROM d, tasks sub WHERE sub.parent_task_id = t;
    END IF;
  END LOOP;

  INSERT INTO wishlist_boards (owner_id, name) VALUES (uid, 'Family') RETURNING id INTO board;
  FOR i IN 1..20 LOOP
    INSERT INTO wishlist_items (user_id, author_id, board_id, name, price, group_name)
    VALUES (uid, uid, CASE WHEN i > 10 THEN board END, format('Wish %s', i), 10 * i,
            format('Wishes %s', i % 3))
    RETURNING id INTO w;
    INSERT INTO score_conditions (project_id, required_points, start_date)
    VALUES (p[1 + i % 3], 500 * i, current_date - 60 * i)
    RETURNING id INTO sc;
    INSERT INTO wishlist_conditions (wishlist_item_id, user_id, score_condition_id, display_order)
    VALUES (w, uid, sc, 0);
    IF i % 2 = 0 THEN
      INSERT INTO score_conditions (project_id, required_points, start_date)
      VALUES (p[1 + (i + 1) % 3], 100000 + i, NULL)
      RETURNING id INTO sc;
      INSERT INTO wishlist_conditions (wishlist_item_id, user_id, score_condition_id, display_order)
      VALUES (w, uid, sc, 1);
    END IF;
  END LOOP;
END;
$$;
