/** The avatar's two letters: from the GitHub login, else the e-mail's local part, else "?". */
export function initialsOf(githubUsername: string | null, email: string | null): string {
  const source = githubUsername || (email ? email.split('@')[0] : '');
  return source ? source.slice(0, 2).toLowerCase() : '?';
}
