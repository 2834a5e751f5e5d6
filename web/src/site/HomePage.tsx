import '../accounts/signin.css';

/** The site's home page in the browser: a short word and the way into the app. */
export function HomePage() {
  return (
    <div className="signin">
      <main className="signin-column">
        <h1 className="signin-heading">
          nubo
          <br />
          <span className="signin-dim">a keyboard-first task outliner</span>
        </h1>
        <a className="signin-button" href="/app">
          Open the app
        </a>
      </main>
    </div>
  );
}
