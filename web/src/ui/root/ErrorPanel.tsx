import '../page/page.css';

interface ErrorPanelProps {
  error: Error & { digest?: string };
  message: string;
  onRetry(): void;
}

/** The panel shown in place of a page that failed to draw. */
export function ErrorPanel({ error, message, onRetry }: ErrorPanelProps) {
  return (
    <div className="error-screen" role="alert">
      <div className="error-panel">
        <h1>Something went wrong</h1>
        <p>{message}</p>
        <div className="error-buttons">
          <button type="button" onClick={onRetry}>
            Try again
          </button>
          <button type="button" onClick={() => window.location.reload()}>
            Reload page
          </button>
        </div>
        <details>
          <summary>Error details</summary>
          <pre>
            {error.message}
            {error.digest ? `\nDigest: ${error.digest}` : ''}
          </pre>
        </details>
      </div>
    </div>
  );
}
