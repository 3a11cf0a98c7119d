-- Several server instances may share one database; each scheduled run of a job is claimed here
-- first, and only the instance whose row goes in makes the run. A row left without finished_at
-- is a run that stopped part-way (its instance died); the next start reports it once.
CREATE TABLE job_runs (
    job text NOT NULL,
    scheduled_at timestamptz NOT NULL,
    claimed_at timestamptz NOT NULL DEFAULT now(),
    claimed_by text NOT NULL,
    finished_at timestamptz,
    unfinished_reported boolean NOT NULL DEFAULT false,
    PRIMARY KEY (job, scheduled_at)
);
