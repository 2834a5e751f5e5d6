import '../accounts/signin.css';

export function NotFoundPage() {
  return (
    <div className="signin">
      <main className="signin-column">
        <h1 className="signin-heading">
          not found
          <br />
          <span className="signin-dim">this page does not exist</span>
        </h1>
        <a className="signin-back" href="/app">
          → open the app
        </a>
      </main>
    </div>
  );
}
