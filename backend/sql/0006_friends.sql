-- Friends, as links between accounts: a link user_id → friend_id says that user_id asked
-- friend_id, or accepted its request; both links make them mutual. The page reaches them only
-- through the four procedures below. named_ms says when a profile took its name, so that a
-- name finds the account that plays under it now.

CREATE TABLE kelto.friend_links (
  user_id    uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  friend_id  uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  since_ms   bigint NOT NULL,
  PRIMARY KEY (user_id, friend_id)
);
CREATE INDEX friend_links_to ON kelto.friend_links (friend_id);

ALTER TABLE radidezez.profiles ADD COLUMN named_ms bigint NOT NULL DEFAULT 0;
CREATE INDEX profiles_by_name ON radidezez.profiles (username, named_ms);

-- The player may change its name but not when it took it: the trigger writes that.
CREATE FUNCTION kelto.stamp_name() RETURNS trigger
  LANGUAGE plpgsql SET search_path = ''
  AS $$
BEGIN
  IF NEW.username IS DISTINCT FROM OLD.username THEN
    NEW.named_ms := (extract(epoch FROM clock_timestamp()) * 1000)::bigint;
  END IF;
  RETURN NEW;
END
$$;
REVOKE EXECUTE ON FUNCTION kelto.stamp_name() FROM PUBLIC;
CREATE TRIGGER kelto_stamp_name BEFORE UPDATE OF username ON radidezez.profiles
  FOR EACH ROW EXECUTE FUNCTION kelto.stamp_name();

CREATE FUNCTION kelto.now_ms() RETURNS bigint
  LANGUAGE sql STABLE SET search_path = ''
  AS $$ SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint $$;

-- The caller's list: its own links, then the requests to it that it has not answered, in the
-- order they came.
CREATE FUNCTION kelto.friend_list(p_user uuid) RETURNS json
  LANGUAGE sql STABLE SET search_path = ''
  AS $$
  SELECT coalesce(json_agg(json_build_object('id', id, 'name', coalesce(username, ''), 'mutual', mutual,
                                             'incoming', incoming) ORDER BY since_ms, id), '[]'::json)
  FROM (
    SELECT p.id, p.username,
           EXISTS (SELECT FROM kelto.friend_links b WHERE b.user_id = l.friend_id AND b.friend_id = l.user_id)
             AS mutual,
           false AS incoming, l.since_ms
      FROM kelto.friend_links l JOIN radidezez.profiles p ON p.id = l.friend_id WHERE l.user_id = p_user
    UNION ALL
    SELECT p.id, p.username, false, true, l.since_ms
      FROM kelto.friend_links l JOIN radidezez.profiles p ON p.id = l.user_id
     WHERE l.friend_id = p_user
       AND NOT EXISTS (SELECT FROM kelto.friend_links b WHERE b.user_id = p_user AND b.friend_id = l.user_id)
  ) AS entries
$$;

-- Each procedure first locks the caller's profile row, so two calls of one player queue.
CREATE FUNCTION radidezez.friends() RETURNS json
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = ''
  AS $$ SELECT kelto.friend_list(auth.uid()) $$;

CREATE FUNCTION radidezez.add_friend(p_name text, p_max integer) RETURNS json
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = ''
  AS $$
DECLARE
  caller constant uuid := auth.uid();
  v_friend uuid;
BEGIN
  PERFORM FROM radidezez.profiles WHERE id = caller FOR UPDATE;
  SELECT id INTO v_friend FROM radidezez.profiles WHERE username = p_name AND id <> caller
    ORDER BY named_ms DESC, id LIMIT 1;
  IF NOT FOUND THEN
    IF EXISTS (SELECT FROM radidezez.profiles WHERE id = caller AND username = p_name) THEN
      RAISE EXCEPTION 'that is your own name';
    END IF;
    RAISE EXCEPTION 'no player is called that';
  END IF;
  IF EXISTS (SELECT FROM kelto.friend_links WHERE user_id = caller AND friend_id = v_friend) THEN
    RAISE EXCEPTION 'already on your list';
  END IF;
  IF (SELECT count(*) FROM kelto.friend_links WHERE user_id = caller) >= p_max THEN
    RAISE EXCEPTION 'your friend list is full';
  END IF;
  INSERT INTO kelto.friend_links (user_id, friend_id, since_ms) VALUES (caller, v_friend, kelto.now_ms());
  RETURN kelto.friend_list(caller);
END
$$;

CREATE FUNCTION radidezez.answer_friend(p_friend uuid, p_accept boolean, p_max integer) RETURNS json
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = ''
  AS $$
DECLARE
  caller constant uuid := auth.uid();
BEGIN
  PERFORM FROM radidezez.profiles WHERE id = caller FOR UPDATE;
  IF NOT EXISTS (SELECT FROM kelto.friend_links WHERE user_id = p_friend AND friend_id = caller)
     OR EXISTS (SELECT FROM kelto.friend_links WHERE user_id = caller AND friend_id = p_friend) THEN
    RAISE EXCEPTION 'no such friend request';
  END IF;
  IF p_accept THEN
    IF (SELECT count(*) FROM kelto.friend_links WHERE user_id = caller) >= p_max THEN
      RAISE EXCEPTION 'your friend list is full';
    END IF;
    INSERT INTO kelto.friend_links (user_id, friend_id, since_ms) VALUES (caller, p_friend, kelto.now_ms());
  ELSE
    DELETE FROM kelto.friend_links WHERE user_id = p_friend AND friend_id = caller;
  END IF;
  RETURN kelto.friend_list(caller);
END
$$;

CREATE FUNCTION radidezez.remove_friend(p_friend uuid) RETURNS json
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = ''
  AS $$
DECLARE
  caller constant uuid := auth.uid();
BEGIN
  PERFORM FROM radidezez.profiles WHERE id = caller FOR UPDATE;
  DELETE FROM kelto.friend_links
   WHERE (user_id = caller AND friend_id = p_friend) OR (user_id = p_friend AND friend_id = caller);
  RETURN kelto.friend_list(caller);
END
$$;

REVOKE EXECUTE ON FUNCTION kelto.now_ms(), kelto.friend_list(uuid) FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION radidezez.friends(), radidezez.add_friend(text, integer),
  radidezez.answer_friend(uuid, boolean, integer), radidezez.remove_friend(uuid) FROM PUBLIC, anon;
GRANT EXECUTE ON FUNCTION radidezez.friends(), radidezez.add_friend(text, integer),
  radidezez.answer_friend(uuid, boolean, integer), radidezez.remove_friend(uuid) TO authenticated;
