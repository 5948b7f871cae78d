-- The table of what every item costs and where it is worn, and the check of the procedures'
-- item argument. The rows and the three procedures are written at every start from the
-- catalog the server was built with (backend/sql/every_start).

CREATE TABLE kelto.catalog (
  id     text PRIMARY KEY,
  type   text NOT NULL,
  price  integer NOT NULL CHECK (price > 0)
);

CREATE FUNCTION kelto.check_item_argument(p_item text) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SET search_path = ''
  AS $$
BEGIN
  IF p_item IS NULL OR octet_length(p_item) > 64 THEN
    RAISE EXCEPTION 'p_item must be an item id (text of at most 64 characters)' USING ERRCODE = '22023';
  END IF;
END
$$;

REVOKE EXECUTE ON FUNCTION kelto.check_item_argument(text) FROM PUBLIC, anon;
