/** "nubo", and the signed-in user's GitHub name when it is known. */
export function Wordmark({ username }: { username: string | null }) {
  return (
    <div className="wordmark">
      nubo
      {username && (
        <>
          <span className="wordmark-slash">/</span>
          {username}
        </>
      )}
    </div>
  );
}
