-- Refresh tokens of kelto-backend's own sign-in (a hosted project keeps its own and never
-- reads these). Tokens are kept only as SHA-256 hashes. A rotated token names its successor;
-- it is accepted again within the reuse window and then yields the same new session. Used
-- again later, it revokes every token of its sign-in (its family): whoever holds it, the user
-- or a thief, may hold its successors too. Rotated tokens are remembered for p_memory seconds.

CREATE TABLE kelto.refresh_tokens (
  token_hash   text PRIMARY KEY,
  user_id      uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  session_id   uuid NOT NULL,
  issued_at    bigint NOT NULL,
  revoked_at   bigint,
  replaced_by  text
);
CREATE INDEX refresh_tokens_by_session ON kelto.refresh_tokens (session_id);

-- One call per refresh, whichever node gets it. The row lock makes a second node that
-- presents the same token at the same moment wait for the first one's rotation and then
-- answer with the same successor, as a repeat inside the window does.
-- outcome: 'rotated', 'repeated' (issued_at of the existing successor), 'not_found' or
-- 'already_used'.
CREATE FUNCTION kelto.rotate_refresh_token(p_hash text, p_successor text, p_now bigint, p_window bigint,
                                           p_memory bigint)
  RETURNS TABLE (outcome text, user_id uuid, session_id uuid, user_created_at text, issued_at bigint)
  LANGUAGE plpgsql SET search_path = ''
  AS $$
DECLARE
  t kelto.refresh_tokens%ROWTYPE;
  v_created text;
  v_issued bigint;
BEGIN
  SELECT * INTO t FROM kelto.refresh_tokens r WHERE r.token_hash = p_hash FOR UPDATE;
  IF NOT FOUND THEN
    RETURN QUERY SELECT 'not_found', NULL::uuid, NULL::uuid, NULL::text, NULL::bigint;
    RETURN;
  END IF;
  SELECT to_char(u.created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"') INTO v_created
    FROM auth.users u WHERE u.id = t.user_id;
  IF t.revoked_at IS NOT NULL THEN
    IF p_now - t.revoked_at > p_window OR t.replaced_by IS DISTINCT FROM p_successor THEN
      DELETE FROM kelto.refresh_tokens r WHERE r.session_id = t.session_id;
      RETURN QUERY SELECT 'already_used', NULL::uuid, NULL::uuid, NULL::text, NULL::bigint;
      RETURN;
    END IF;
    SELECT r.issued_at INTO v_issued FROM kelto.refresh_tokens r WHERE r.token_hash = p_successor;
    IF NOT FOUND THEN
      RETURN QUERY SELECT 'already_used', NULL::uuid, NULL::uuid, NULL::text, NULL::bigint;
      RETURN;
    END IF;
    RETURN QUERY SELECT 'repeated', t.user_id, t.session_id, v_created, v_issued;
    RETURN;
  END IF;
  UPDATE kelto.refresh_tokens r SET revoked_at = p_now, replaced_by = p_successor WHERE r.token_hash = p_hash;
  INSERT INTO kelto.refresh_tokens (token_hash, user_id, session_id, issued_at)
    VALUES (p_successor, t.user_id, t.session_id, p_now);
  DELETE FROM kelto.refresh_tokens r WHERE r.session_id = t.session_id AND r.revoked_at < p_now - p_memory;
  RETURN QUERY SELECT 'rotated', t.user_id, t.session_id, v_created, p_now;
END
$$;
REVOKE EXECUTE ON FUNCTION kelto.rotate_refresh_token(text, text, bigint, bigint, bigint) FROM PUBLIC;
