import { Component, type ReactNode } from 'react';
import { ErrorPanel } from './ErrorPanel';

interface Props {
  /** Logged before the error: "App error:" around the page, "Global error:" around the document. */
  logPrefix: string;
  message: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

/** Catches an error raised while drawing its children and shows the error panel instead. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown): void {
    console.error(this.props.logPrefix, error);
  }

  render() {
    if (this.state.error) {
      return (
        <ErrorPanel
          error={this.state.error}
          message={this.props.message}
          onRetry={() => this.setState({ error: null })}
        />
      );
    }
    return this.props.children;
  }
}

export const APP_ERROR_TEXT =
  'An unexpected error occurred. Your data is safe — try again or reload the page.';
export const GLOBAL_ERROR_TEXT = 'A critical error occurred. Please reload the page.';
